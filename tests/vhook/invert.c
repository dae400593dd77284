/* A video processing module for the tests: inverts every sample of YUV420P pictures (or only the
 * luma plane when configured with "luma"). Counts its calls in the context. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
  uint8_t *data[4];
  int linesize[4];
} VHookPicture;

typedef struct {
  int planes;
  long calls;
} InvertContext;

enum { PIX_FMT_YUV420P = 0 }; /* FFmpeg's AV_PIX_FMT_YUV420P */

int Configure(void **ctx, int argc, char *argv[]) {
  InvertContext *c = calloc(1, sizeof(*c));
  if (!c)
    return -1;
  c->planes = 3;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "luma")) {
      c->planes = 1;
    } else {
      free(c);
      return -1;
    }
  }
  *ctx = c;
  return 0;
}

void Process(void *ctx, VHookPicture *picture, int pix_fmt, int width, int height, int64_t pts) {
  InvertContext *c = ctx;
  int planes = c ? c->planes : 3;
  (void)pts;
  if (pix_fmt != PIX_FMT_YUV420P)
    return;
  if (c)
    c->calls++;
  for (int p = 0; p < planes; p++) {
    int w = p ? (width + 1) / 2 : width;
    int h = p ? (height + 1) / 2 : height;
    for (int y = 0; y < h; y++) {
      uint8_t *row = picture->data[p] + (ptrdiff_t)y * picture->linesize[p];
      for (int x = 0; x < w; x++)
        row[x] = (uint8_t)(255 - row[x]);
    }
  }
}

void Release(void *ctx) { free(ctx); }
