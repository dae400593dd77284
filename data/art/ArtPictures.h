#pragma once
// The pictures that are not buttons, the profile pictures, and the two media files.
#include <QPainter>
#include <QString>

#include <functional>
#include <map>
#include <string>

namespace artgen {

// Adds the drawing of every fixed picture that is not a button strip (backgrounds, splash, list
// pictures, badges, icons, boxes).
void AddFixedPictures(std::map<std::string, std::function<void(QPainter &, int, int)>> &Recipes);

// A profile picture of W x H: the device or format named by Picture, labelled with a short form
// of the profile's Name (or the picture name); Category (1..8, 0 unknown) picks the generic
// drawing for names without their own.
void DrawProfilePicture(QPainter &P, int W, int H, const QString &Picture, const QString &Name, int Category);

// "Load.gif": the busy animation, a small GIF of our own encoding. False on a write error.
bool WriteBusyAnimation(const QString &Path);
// "Complete.wav": a short two-note chime, 16-bit mono PCM. False on a write error.
bool WriteCompletionSound(const QString &Path);

} // namespace artgen
