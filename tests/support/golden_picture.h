// Golden pictures: a screen compared pixel for pixel, in RGB (so the palette in effect
// counts), with a PNG kept in the source tree.
//
// With PCSIM_GOLDEN_UPDATE=1 in the environment the picture drawn is written as the new golden
// picture instead (the test is then skipped). A mismatch writes the picture drawn and a
// difference picture (equal pixels dimmed, different ones red) into `failureDir`, a folder of
// the build tree that the test's CMakeLists.txt names, never into the source tree or the
// working directory, and names both files in the failure. Link `golden_picture`.
#pragma once

#include <string>

#include "platform/graphics/display_card.h"

namespace pc::test {

// Compares `picture` with goldenDir/NAME.png (NAME: `name`).
void expectGoldenPicture(const gfx::Picture& picture, const std::string& goldenDir,
                         const std::string& failureDir, const std::string& name);

}  // namespace pc::test
