/* Prints how many distinct colours the X window shows (every pixel read back from the X server),
 * so that a test can tell a painted page from a blank window; with a rectangle, only in it.
 * usage: qly_window_colors 0xWINDOW [X Y WIDTH HEIGHT] */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>

static int cmp(const void* a, const void* b) {
  unsigned long x = *(const unsigned long*)a, y = *(const unsigned long*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) return 2;
  Display* d = XOpenDisplay(NULL);
  if (!d) return 3;
  Window w = (Window)strtoul(argv[1], NULL, 0);
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return 4;
  int rx = 0, ry = 0, rw = a.width, rh = a.height;
  if (argc == 6) {
    rx = atoi(argv[2]);
    ry = atoi(argv[3]);
    rw = atoi(argv[4]);
    rh = atoi(argv[5]);
    if (rx < 0 || ry < 0 || rw < 1 || rh < 1 || rx + rw > a.width || ry + rh > a.height) return 6;
  }
  XImage* img = XGetImage(d, w, rx, ry, rw, rh, AllPlanes, ZPixmap);
  if (!img) return 5;
  size_t n = (size_t)rw * rh, k = 0;
  unsigned long* px = malloc(n * sizeof *px);
  for (int y = 0; y < rh; ++y)
    for (int x = 0; x < rw; ++x) px[k++] = XGetPixel(img, x, y) & 0xffffff;
  qsort(px, n, sizeof *px, cmp);
  size_t distinct = n ? 1 : 0;
  for (size_t i = 1; i < n; ++i) distinct += px[i] != px[i - 1];
  printf("%zu\n", distinct);
  return 0;
}
