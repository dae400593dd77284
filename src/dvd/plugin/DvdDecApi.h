#pragma once
/* The exports of libdvddec.so, the DVD plug-in. The program binds them by name at run time
 * (never links the plug-in); the plug-in implements them over libdvdread.
 *
 * Thread use: the title calls (DVDEnumTitle, DVDGetTitle) share the plug-in's current disc and
 * lock around it; each title stream is independent and belongs to one thread at a time. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the plug-in ready; non-zero on success. Text is the caller's start-up text (may be null). */
int DVDInitialize(const char *Text);
/* Opens a DVD source (a drive device, a VIDEO_TS folder or the folder above it, an ISO image) as
 * the current disc and answers the number of its titles; 0 when it is no DVD. */
int DVDEnumTitle(const char *Source);
/* Fills the 3960-byte title record of title Index (0-based) of the current disc; non-zero when
 * filled. The caller zero-fills the record first. */
int DVDGetTitle(int Index, void *Record);
/* The plug-in's version text, "dvddec 1.0 (libdvdread 6.1.3)"; static storage. */
const char *DVDGetLibVersion(void);

/* The reader behind "opendvd:" addresses: the MPEG program stream of a title from one chapter to
 * another with only the chosen audio and subtitle streams. Open answers null and sets *Error (a
 * positive errno value) when the address or the title cannot be opened. */
void *DVDOpenTitleStream(const char *Address, int *Error);
/* Reads up to Size bytes: the count read, 0 at the end, or a negative errno value. */
int DVDReadTitleStream(void *Stream, uint8_t *Buffer, int Size);
/* Moves to Offset from Whence (0 start, 1 current, 2 end): the new position or a negative errno.
 * Whence DVDStreamSizeQuery answers the stream's size in bytes. */
int64_t DVDSeekTitleStream(void *Stream, int64_t Offset, int Whence);
void DVDCloseTitleStream(void *Stream);
/* The 16 subpicture colours of the title's program chain, as the disc stores them (0x00YYCrCb),
 * into Palette: answers 16, or 0 when the title gives none. Optional: a plug-in without it leaves
 * the subtitle decoder to guess the colours. */
int DVDGetTitleStreamPalette(void *Stream, uint32_t *Palette);

#define DVDStreamSizeQuery 0x10000

#ifdef __cplusplus
}
#endif
