#pragma once
// QScintilla's headers use Qt's bare keywords, which this build switches
// off (QT_NO_KEYWORDS): they are lent for these includes only.
#define slots Q_SLOTS
#define signals Q_SIGNALS
#include <Qsci/qscilexerhtml.h>
#include <Qsci/qsciscintilla.h>
#undef slots
#undef signals
