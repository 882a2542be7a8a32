// The text console's host side: `console.dump = FILE` writes the final 80 x 25 text screen,
// with its attributes, into FILE when the program ends, so that two runs (a session and its
// replay, platform/host/session.h) can be compared with diff.
//
// The form (ScreenSnapshot::dump, platform/console/headless.h): a ruler line of column
// digits; 25 lines "NN |" + the row's 80 characters in UTF-8 (code page 437 glyphs) + "|";
// then for each row whose attributes are not all 07, "attr NN:" and the row's attributes as
// runs "AA*COUNT" (hex attribute, number of cells); then "cursor COLUMN,ROW SHAPE".
#pragma once

#include "platform/host/card.h"

namespace pc::host {

struct ConsoleDumpSettings {
    std::string path;  // empty: no dump
};

extern const CardKind consoleDumpKind;

}  // namespace pc::host
