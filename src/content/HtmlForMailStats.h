#pragma once
// What the mail preparation changed, shared by the CSS reader (which counts
// @import) and the inliner.

namespace qvnt {

struct TMailPrepStats {
    int RulesInlined = 0;
    int ElementsStyled = 0;
    int BlocksKept = 0;
    int Scripts = 0;
    int FormParts = 0;
    int Frames = 0;
    int LinkedSheets = 0;
    int EventAttrs = 0;
    int ScriptUrls = 0;
};

} // namespace qvnt
