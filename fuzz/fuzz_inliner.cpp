// Preparing any HTML for mail never fails, and what it returns has nothing
// left to remove: a removal must never assemble a new script or frame.
#include "FuzzInput.h"
#include "content/HtmlForMail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString html = FuzzText(data, size);
    qvnt::TMailPrepStats first;
    const QString out = qvnt::PrepareHtmlForMail(html, first);
    qvnt::TMailPrepStats second;
    (void)qvnt::PrepareHtmlForMail(out, second);
    FUZZ_CHECK(second.Scripts == 0 && second.Frames == 0 && second.EventAttrs == 0 && second.ScriptUrls == 0);
    (void)qvnt::DescribeRemovals(first);
    return 0;
}
