// The tree reader never fails and keeps every position inside the text.
#include "FuzzInput.h"
#include "content/HtmlTree.h"

// TagEnd, NameEnd and CloseEnd may equal the limit but not pass it, and a CloseStart or
// ContentStart of 0 skips the check that would compare it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString src = FuzzText(data, size);
    qvnt::THtmlTree tree(src);
    tree.Parse();
    // Positions count from 1, so a text of 5 characters has a limit of 6, one past its last
    // character.
    const int limit = int(src.size()) + 1;
    for (const auto &n : tree.Nodes) {
        FUZZ_CHECK(n->TagStart >= 1 && n->TagStart < n->TagEnd && n->TagEnd <= limit);
        FUZZ_CHECK(n->NameEnd > n->TagStart && n->NameEnd <= n->TagEnd);
        FUZZ_CHECK(n->CloseEnd >= n->CloseStart && n->CloseEnd <= limit);
        if (n->CloseStart) FUZZ_CHECK(n->CloseStart >= n->TagEnd);
        if (n->ContentStart) FUZZ_CHECK(n->ContentStart <= n->ContentEnd && n->ContentEnd <= limit);
        for (const auto &a : n->Attrs) FUZZ_CHECK(a.SpanStart < a.SpanEnd && a.SpanEnd <= n->TagEnd);
        if (n->Parent) {
            FUZZ_CHECK(n->Parent->Index < n->Index);
            // This also requires a nonzero CloseStart on a node that has children.
            FUZZ_CHECK(n->TagStart > n->Parent->TagStart && n->TagEnd <= n->Parent->CloseStart);
        }
        if (n->PrevSibling) FUZZ_CHECK(n->PrevSibling->Index < n->Index && n->PrevSibling->Parent == n->Parent);
    }
    return 0;
}
