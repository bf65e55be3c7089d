/*
 * Builds the small HTML pages of the unsubscribe dialogue in six languages and picks the language
 * from a weighted list such as a browser's Accept-Language header. PickLanguage yields a
 * TPageLang, which the three page functions use to look up a row of texts; Page then wraps their
 * body in a common frame. Nothing is kept between calls, and the pages carry their styles inline,
 * so they load no other file.
 */
#include "service/Pages.h"

#include <cstdlib>
#include <vector>

namespace qvnt::service {

namespace {

// The texts go into the HTML unescaped, so they must be valid markup as written. Letters outside
// ASCII are UTF-8 hex escapes, and a literal is split where a hex digit follows, as in "\xC3\xB6"
// "chten": the compiler would otherwise read the c as part of the escape.
struct TTexts {
    const char *Code;
    const char *Title;
    const char *Question;
    const char *Button;
    const char *DoneTitle;
    const char *DoneText;
    const char *BrokenTitle;
    const char *BrokenText;
};

// Written for these pages; the programs' translation store is not part of
// the service.
const TTexts kTexts[] = {
    {"en", "Unsubscribe", "Do you want to stop receiving these emails?", "Unsubscribe", "You are unsubscribed",
     "You will not receive these emails any more.", "This link is incomplete",
     "Please open the unsubscribe link from the email once more."},
    {"de", "Abmelden", "M\xC3\xB6" "chten Sie diese E-Mails nicht mehr erhalten?", "Abmelden", "Sie sind abgemeldet",
     "Sie erhalten diese E-Mails nicht mehr.", "Dieser Link ist unvollst\xC3\xA4ndig",
     "Bitte \xC3\xB6" "ffnen Sie den Abmeldelink aus der E-Mail noch einmal."},
    {"fr", "Se d\xC3\xA9sabonner", "Vous ne souhaitez plus recevoir ces e-mails\xC2\xA0?", "Me d\xC3\xA9sabonner",
     "Vous \xC3\xAAtes d\xC3\xA9sabonn\xC3\xA9", "Vous ne recevrez plus ces e-mails.", "Ce lien est incomplet",
     "Ouvrez \xC3\xA0 nouveau le lien de d\xC3\xA9sabonnement de l\xE2\x80\x99" "e-mail."},
    {"es", "Darse de baja", "\xC2\xBFNo quiere recibir m\xC3\xA1s estos correos?", "Darme de baja",
     "Se ha dado de baja", "Ya no recibir\xC3\xA1 estos correos.", "Este enlace est\xC3\xA1 incompleto",
     "Vuelva a abrir el enlace para darse de baja del correo."},
    {"it", "Annulla l'iscrizione", "Non vuoi pi\xC3\xB9 ricevere queste email?", "Annulla l'iscrizione",
     "Iscrizione annullata", "Non riceverai pi\xC3\xB9 queste email.", "Questo link \xC3\xA8 incompleto",
     "Apri di nuovo il link per annullare l'iscrizione presente nell'email."},
    {"pt", "Cancelar inscri\xC3\xA7\xC3\xA3o", "N\xC3\xA3o quer mais receber estes e-mails?", "Cancelar inscri\xC3\xA7\xC3\xA3o",
     "Inscri\xC3\xA7\xC3\xA3o cancelada", "Voc\xC3\xAA n\xC3\xA3o receber\xC3\xA1 mais estes e-mails.",
     "Este link est\xC3\xA1 incompleto", "Abra novamente o link de cancelamento do e-mail."},
};

// The enum value is the row index, so the rows must stand in TPageLang's order.
const TTexts &Texts(TPageLang lang) { return kTexts[int(lang)]; }

// `title` and `body` are inserted as they are; callers pass only markup built from the fixed
// texts.
std::string Page(const TTexts &t, const char *title, const std::string &body) {
    std::string s;
    s.reserve(1024);
    s += "<!DOCTYPE html><html lang=\"";
    s += t.Code;
    s += "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<meta name=\"robots\" content=\"noindex, nofollow\"><title>";
    s += title;
    s += "</title><style>body{font-family:system-ui,sans-serif;max-width:32em;margin:4em auto;padding:0 1em;"
         "color:#222;background:#fff}h1{font-size:1.4em}button{font-size:1.1em;padding:.5em 1.4em;cursor:pointer}"
         "</style></head><body>";
    s += body;
    s += "</body></html>";
    return s;
}

// Returns a string of its own, which PickLanguage needs: it shortens and lowers the tag in place,
// and strtod wants a terminated text.
std::string Trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return std::string(s.substr(a, b - a));
}

} // namespace

// Takes the known language with the highest weight: "nl, fr;q=0.5, de-CH;q=0.8" gives German, as
// nl has no row and 0.8 beats 0.5. An empty header or one without a known language gives English.
TPageLang PickLanguage(std::string_view header) {
    TPageLang best = TPageLang::en;
    double bestQ = 0;
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find(',', start);
        if (end == std::string_view::npos) end = header.size();
        const std::string_view item = header.substr(start, end - start);
        start = end + 1;
        const size_t semi = item.find(';');
        std::string tag = Trim(item.substr(0, semi));
        double q = 1;
        if (semi != std::string_view::npos) {
            const std::string param = Trim(item.substr(semi + 1));
            // Without a readable "q=" the weight stays 1; the size check makes sure something
            // follows the equals sign.
            if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=')
                q = std::strtod(param.c_str() + 2, nullptr);
        }
        // Only the main language counts, so "pt-BR" and "pt-PT" both become "pt".
        const size_t dash = tag.find('-');
        if (dash != std::string::npos) tag.resize(dash);
        for (char &c : tag)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        // The bound must match the number of rows in kTexts. The strict comparison lets the
        // earlier entry win a tie, and as bestQ starts at 0, an entry with q=0 is never chosen.
        for (int i = 0; i < 6; ++i)
            if (tag == kTexts[i].Code && q > bestQ) {
                best = TPageLang(i);
                bestQ = q;
            }
    }
    return best;
}

// Only asks the question; pressing the button posts confirm=1.
std::string ConfirmPage(TPageLang lang) {
    const TTexts &t = Texts(lang);
    // No action: the form posts back to this very address, query and all.
    return Page(t, t.Title,
                std::string("<h1>") + t.Title + "</h1><p>" + t.Question +
                    "</p><form method=\"post\"><input type=\"hidden\" name=\"confirm\" value=\"1\">"
                    "<button type=\"submit\">" +
                    t.Button + "</button></form>");
}

// The title serves twice, for the browser tab and as the heading.
std::string DonePage(TPageLang lang) {
    const TTexts &t = Texts(lang);
    return Page(t, t.DoneTitle, std::string("<h1>") + t.DoneTitle + "</h1><p>" + t.DoneText + "</p>");
}

std::string BrokenLinkPage(TPageLang lang) {
    const TTexts &t = Texts(lang);
    return Page(t, t.BrokenTitle, std::string("<h1>") + t.BrokenTitle + "</h1><p>" + t.BrokenText + "</p>");
}

} // namespace qvnt::service
