/* Stand-ins for the DVD plug-in that the program's loader must refuse: built as "partial" (only
 * the four title exports, none of the stream exports) and as "noinit" (every export, but
 * DVDInitialize answers 0). DVDInitialize leaves a mark file (HX_DVD_STUB_MARK) when called, so a
 * test sees whether the loader called it. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT int DVDInitialize(const char *Text) {
  (void)Text;
  const char *mark = getenv("HX_DVD_STUB_MARK");
  if (mark) {
    FILE *f = fopen(mark, "w");
    if (f)
      fclose(f);
  }
#ifdef STUB_ALL_EXPORTS
  return 0;
#else
  return 1;
#endif
}
EXPORT int DVDEnumTitle(const char *Source) { (void)Source; return 1; }
EXPORT int DVDGetTitle(int Index, void *Record) { (void)Index; (void)Record; return 1; }
EXPORT const char *DVDGetLibVersion(void) { return "stub"; }

#ifdef STUB_ALL_EXPORTS
EXPORT void *DVDOpenTitleStream(const char *Address, int *Error) {
  (void)Address;
  if (Error)
    *Error = 2;
  return NULL;
}
EXPORT int DVDReadTitleStream(void *Stream, uint8_t *Buffer, int Size) { (void)Stream; (void)Buffer; (void)Size; return 0; }
EXPORT int64_t DVDSeekTitleStream(void *Stream, int64_t Offset, int Whence) {
  (void)Stream; (void)Offset; (void)Whence;
  return -22;
}
EXPORT void DVDCloseTitleStream(void *Stream) { (void)Stream; }
#endif
