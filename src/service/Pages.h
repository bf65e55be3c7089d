#pragma once
// The few pages a recipient sees, in the six languages of the programs. They
// load nothing from elsewhere and run no script.
#include <string>
#include <string_view>

namespace qvnt::service {

enum class TPageLang { en, de, fr, es, it, pt };

// The best of the six for an Accept-Language header (by q-value, then by
// order); English when none fits.
TPageLang PickLanguage(std::string_view acceptLanguage);

// "Do you want to unsubscribe?" with one button that posts the form back to
// the same address.
std::string ConfirmPage(TPageLang lang);
// After the button: the reader is unsubscribed.
std::string DonePage(TPageLang lang);
// The link lacks a part or was changed.
std::string BrokenLinkPage(TPageLang lang);

} // namespace qvnt::service
