// The SPF record reader takes any TXT text a domain can publish: it never
// crashes, names a term of the record for every syntax fault, and counts
// no more lookups than the record has terms.
#include "FuzzInput.h"
#include "deliverability/SpfRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString record = QStringLiteral("v=spf1 ") + FuzzText(data, size);
    const qvnt::TSpfCheck c = qvnt::CheckSpfRecord(record);
    if (c.Fault == qvnt::TSpfFault::sfNone || c.Fault == qvnt::TSpfFault::sfLookups) {
        FUZZ_CHECK(c.Term.isEmpty());
        FUZZ_CHECK((c.Fault == qvnt::TSpfFault::sfLookups) == (c.Lookups > 10));
    } else {
        FUZZ_CHECK(!c.Term.isEmpty() && record.contains(c.Term));
    }
    FUZZ_CHECK(c.Lookups <= record.count(QLatin1Char(' ')));
    return 0;
}
