// A generated demo for the editor benchmarks: `n` steps whose captured pages (about `kb` KB each,
// every one different) share one style sheet and a few inlined images, as real captures do.
// The function is sent into the page as text, so node and the page build the same demo.
export function makeDemo(n, kb) {
  let seed = 7;
  const rnd = () => { seed = (seed * 16807) % 2147483647; return seed; };
  const words = [];
  for (let i = 0; i < 4000; i++) words.push(Math.abs(rnd()).toString(36).slice(0, 3 + (rnd() % 6)));
  const img = (k) => 'data:image/png;base64,' + btoa(String.fromCharCode(...Array.from({ length: 3000 }, (_, i) => (i * 31 + k) % 256)));
  const sheet = '.c0{color:#123}' + Array.from({ length: 3000 }, (_, i) => `.r${i}{margin:${i % 9}px;padding:${i % 7}px}`).join('');
  const images = [0, 1, 2].map(img);
  const list = [];
  for (let s = 0; s < n; s++) {
    const parts = ['<body><header>Step ', String(s + 1), '</header><img src="', images[s % 3], '">'];
    let size = 0;
    while (size < kb * 1024) {
      const p = '<p class="r' + (rnd() % 3000) + '">' + Array.from({ length: 12 }, () => words[rnd() % 4000]).join(' ') + '</p>';
      parts.push(p);
      size += p.length;
    }
    parts.push('<button style="position:absolute;left:300px;top:200px;width:160px;height:40px">Continue ' + (s + 1) + '</button></body>');
    list.push({
      url: 'https://app.example.test/p/' + s, title: 'Page ' + s, html: parts.join(''), css: sheet + '/*@@quillory-sheet@@*/.s' + s + '{}',
      viewport: { w: 1280, h: 800 }, rect: { x: 300, y: 200, w: 160, h: 40 }, clickPoint: { x: 380, y: 220 },
      scrollX: 0, scrollY: 0, tooltip: 'Step ' + (s + 1), tooltipEnabled: true, timestamp: 1000 + s,
      thumbnail: images[s % 3],
    });
  }
  return list;
}
