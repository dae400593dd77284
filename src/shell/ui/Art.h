#pragma once
// The program's pictures at run time: PNG files that the art generator writes at build time into
// the folder "Data/art" beside the program, each as "name.png" (1x) and "name@2x.png" (2x).
// ArtNames.h lists the names and sizes; profile pictures are named by the catalogue.
//
// Thread use: the main (GUI) thread only, after the QGuiApplication exists (QPixmap).
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace halvex {

// "Data/art" under the program folder (the folder of the running executable), unless a test or
// tool pointed it elsewhere with SetArtFolder. No trailing "/".
QString ArtFolder();
// Use another folder from now on (tests, tools); an empty text goes back to the default.
// Drops the pictures already loaded.
void SetArtFolder(const QString &Folder);

// The picture called Name, as the screen needs it: with a device pixel ratio above 1 the 2x file
// (device pixel ratio 2) when there is one, else the 1x file (ratio 1). Its logical size is the
// same either way. Loaded pictures are kept, so asking again is cheap.
// A missing or unreadable picture never fails: the result is a clearly marked stand-in (hatched
// box with the name, the catalogue's size when the name is known, else 32 x 32), and one warning
// line per name goes to the log (qWarning).
QPixmap LoadArt(const QString &Name);
// The same for an explicit device pixel ratio (1 or 2 in practice).
QPixmap LoadArt(const QString &Name, qreal DevicePixelRatio);

// One state of a button strip (0 normal, 1 hot, 2 pressed, 3 disabled), cut from LoadArt(Name).
QPixmap LoadArtState(const QString &Name, int State);

// Whether the 1x file of Name is there.
bool ArtExists(const QString &Name);

// The names of every fixed picture (ArtNames.h), then the built-in profile pictures.
QStringList ArtNames();

// Paths of the two sound and animation files the generator puts beside the program.
QString BusyAnimationPath();   // "Load.gif"
QString CompletionSoundPath(); // "Complete.wav"

} // namespace halvex
