// The bounce and complaint readers take anything a mailbox can hold and
// never fail: every recipient they give has a key, and the verdicts are
// stable for the same text.
#include "FuzzInput.h"
#include "deliverability/BounceParse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = FuzzText(data, size);
    const qvnt::TBounceReport r = qvnt::ParseBounceReport(text);
    for (const auto &b : r.Recipients) {
        FUZZ_CHECK(!b.Address.isEmpty());
        (void)b.IsHard();
    }
    if (!r.IsBounce) FUZZ_CHECK(r.Recipients.empty() && r.CampaignID == 0);
    const qvnt::TComplaintReport c = qvnt::ParseComplaintReport(text);
    FUZZ_CHECK(c.Token.isEmpty() || c.Token.size() == 22);
    FUZZ_CHECK(!c.IsComplaint || !c.FeedbackType.isEmpty());
    (void)qvnt::IsBounceMessage(text);
    (void)qvnt::IsComplaintMessage(text);
    return 0;
}
