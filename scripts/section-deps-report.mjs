// Prints how the sections of each page build use each other: the pairs, the uses of a section
// joined later, and the groups of sections that use each other. `--all` lists every later use.
import { BUILDS, buildFiles, readSection } from '../frontend/manifest.mjs';
import { sectionUses, cycles } from './section-deps.mjs';

for (const build of Object.keys(BUILDS)) {
  const sections = buildFiles(build).map((file) => ({ file, text: readSection(file) }));
  const uses = sectionUses(sections);
  const later = uses.filter((u) => u.later);
  const count = (list) => list.reduce((n, u) => n + u.names.length, 0);
  console.log(`${build}: ${sections.length} sections; ${uses.length} pairs of sections, ${count(uses)} names, ` +
    `used across; ${later.length} pairs (${count(later)} names) use a later section`);
  for (const group of cycles(uses)) console.log(`  ${group.length} sections use each other: ${group.join(' ')}`);
  if (process.argv.includes('--all')) {
    for (const u of later) console.log(`    ${u.from} -> ${u.to}: ${u.names.map((n) => `${n.name}:${n.line}`).join(' ')}`);
  }
}
