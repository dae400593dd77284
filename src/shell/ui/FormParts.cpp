// The parts of the main window, in the order they are created (and, reversed, torn down).
// Each unit of the window adds one line here.
#include "shell/ui/Form1.h"

#include "jobs/ui/JobsPart.h"
#include "dvd/ui/DvdPart.h"
#include "editor/ui/EditPart.h"
#include "media/ui/PreviewPane.h"

namespace halvex {

void CreateFormParts(TForm1 &Form, std::vector<std::unique_ptr<TFormPart>> &Parts) {
  Parts.push_back(std::make_unique<TJobsPart>(Form));
  Parts.push_back(std::make_unique<TPreviewPart>(Form));
  Parts.push_back(std::make_unique<TDvdPart>(Form));
  Parts.push_back(std::make_unique<TEditPart>(Form));
}

} // namespace halvex
