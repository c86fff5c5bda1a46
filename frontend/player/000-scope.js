// The player runtime: one body of code for the preview build and the exported build. Everything
// from here to the build's own starter (frontend/preview/, assets/runtime/) runs inside this one
// async function, so the preview leaks no names onto its window. The build's starter closes it.
// Later sections hook in by defining functions with the names that the core probes with typeof.
(async function qlyPlayerRuntime() {
'use strict';
