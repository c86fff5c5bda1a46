// Runs a test file again inside a network namespace of its own, so the capture server's fixed port is
// ours alone. `inOwnNetns()` tells the file which side it is on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { during, track } from './app.mjs';

// Brings the namespace's loopback interface up without needing iproute2.
const LO_UP = `
import fcntl, socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
flags = struct.unpack('16sH', fcntl.ioctl(s, 0x8913, struct.pack('16sH', b'lo', 0)))[1]
fcntl.ioctl(s, 0x8914, struct.pack('16sH', b'lo', flags | 1))
`;

export const inOwnNetns = () => !!process.env.QLY_E2E_NETNS;

// One test that runs `file` under `unshare -rn` and passes when that run passes. The run's own
// watchdog ends it before this file's does.
export function testInOwnNetns(name, file) {
  const usable = spawnSync('unshare', ['-rn', 'python3', '-c', LO_UP]).status === 0;
  test(name, { skip: usable ? false : 'no private network namespace (unshare -rn) for the fixed port' }, async () => {
    const env = { ...process.env, QLY_E2E_NETNS: '1' };
    delete env.NODE_TEST_CONTEXT; // a run of its own, not a part of this one
    const child = track(spawn('unshare', ['-rn', 'sh', '-c', 'python3 -c "$0" && exec "$1" --test "$2"',
      LO_UP, process.execPath, file], { env, stdio: ['ignore', 'pipe', 'pipe'] }));
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const code = await during(name, () => new Promise((resolve) => child.on('exit', (c, signal) => resolve(signal ?? c))));
    // A process left behind in the namespace must not keep this run waiting on its pipes.
    child.stdout.destroy();
    child.stderr.destroy();
    assert.equal(code, 0, output);
  });
}
