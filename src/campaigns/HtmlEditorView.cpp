/*
 * Shows a message in a WebEngine page and keeps a copy of what the page last reported, so reads
 * answer at once while edits go out as scripts and come back later as reports. SetHtml clears that
 * copy, writes the document to a file and loads it. The page's reports enter through TEditorHost:
 * loaded makes the view ready, and changed, caret and fontAt then refresh the copy and call the
 * callbacks. FLoadSerial numbers the loads, so an answer meant for an earlier document can be told
 * apart. When the page's process dies, a label stands in until Restart loads the last known
 * document again.
 */
#include "campaigns/HtmlEditorView.h"

#include "campaigns/EditorRules.h"
#include "campaigns/MessageFiles.h"
#include "campaigns/TableEdit.h"
#include "campaigns/TemplateMerge.h"
#include "platform/QvntError.h"
#include "platform/Folders.h"
#include "store/Settings.h"
#include "ui/Guarded.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace qvnt {

// Built on the first call and shared by every later one. It has no parent and is not deleted here,
// so it outlives the pages that use it.
QWebEngineProfile *MessagesBrowserProfile() {
    static QWebEngineProfile *profile = [] {
        const QString folder = DataFolder() + QStringLiteral("/browser");
        MakeFolder(folder, 0700);
        auto *p = new QWebEngineProfile(QStringLiteral("messages"));
        p->setPersistentStoragePath(folder);
        p->setCachePath(folder + QStringLiteral("/cache"));
        p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        QWebEngineSettings *s = p->settings();
        // This switches off the page's main world; scripts put into ApplicationWorld, as the
        // bridge is, still run.
        s->setAttribute(QWebEngineSettings::JavascriptEnabled, false); // the message's own scripts
        // The document itself is opened from a local file, and the pictures it names may be local
        // files in another folder.
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::AutoLoadImages, true);
        return p;
    }();
    return profile;
}

namespace {

QString QwebchannelJs() {
    QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Counts the document files named in this run. SetHtml reads 0 as "first view of the run" and uses
// the next count in the file name, so two views never share a file.
int &EditorViewsMade() {
    static int made = 0;
    return made;
}

// Turns a text into a quoted JavaScript literal, with quotes, backslashes and line breaks escaped.
// For hi the array is ["hi"], 6 bytes; dropping the first and last leaves "hi" with its quotes.
// Texts put into a script must pass through here.
QString JsString(const QString &s) {
    // A JSON array of one string is a JavaScript expression; take its element.
    const QByteArray a = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}

} // namespace

// The channel and the bridge script have to be in place before the first load at the end, because
// a script added to a page does not run in a document that is already there.
THtmlEditorView::THtmlEditorView(QWidget *parent)
    : QWidget(parent), FView(new QWebEngineView(this)), FChannel(new QWebChannel(this)),
      FHost(new TEditorHost(this)) {
    setObjectName(QStringLiteral("HtmlEditor1"));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(FView);
    // In place of the page while its browser is not running.
    FStopped = new QLabel(this);
    FStopped->setObjectName(QStringLiteral("lblEditorStopped"));
    FStopped->setWordWrap(true);
    FStopped->setAlignment(Qt::AlignCenter);
    FStopped->setMargin(24);
    FStopped->hide();
    lay->addWidget(FStopped);
    auto *page = new QWebEnginePage(MessagesBrowserProfile(), FView);
    FView->setPage(page);
    FView->setContextMenuPolicy(Qt::NoContextMenu);
    FChannel->registerObject(QStringLiteral("qvntHost"), FHost);
    page->setWebChannel(FChannel, QWebEngineScript::ApplicationWorld);
    QWebEngineScript script;
    script.setName(QStringLiteral("qvnt-editor-bridge"));
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setRunsOnSubFrames(false);
    // The channel library comes first in the one source, so that its names exist when the bridge
    // after it starts.
    script.setSourceCode(QwebchannelJs() + QLatin1Char('\n') + QString::fromUtf8(EditorBridgeScript()));
    page->scripts().insert(script);
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            guard(this, [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                RenderProcessEnded(status != QWebEnginePage::NormalTerminationStatus, code);
            }));
    SetHtml(QStringLiteral("<p>&nbsp;</p>"), QString());
}

// The file belongs to this view alone, as its name holds the process id and the view's number.
THtmlEditorView::~THtmlEditorView() {
    if (!FDocFile.isEmpty()) QFile::remove(FDocFile);
}

// Before the page has reported, FLoaded and FCurrent are empty and there is nothing to merge, so
// the source is given back as it came.
QString THtmlEditorView::Html() const {
    if (!FReady) return FSource;
    return MergeEditedHtml(FSource, FLoaded, FCurrent, FSerialised);
}

// Everything known about the old document is dropped first, so no read mixes it with the new one.
// FReady stays false until Loaded, and FReadOnly is kept on purpose: Loaded passes it on to the
// new page.
void THtmlEditorView::SetHtml(const QString &html, const QString &baseFolder) {
    FSource = html;
    FLoaded.clear();
    FCurrent.clear();
    FSerialised.clear();
    FChain.clear();
    FText.clear();
    FBlockHtml.clear();
    FSelStart = FSelEnd = FCaretPos = -1;
    FInTable = false;
    FTableBorder.clear();
    FSelText.clear();
    FSelHtml.clear();
    FFontFamily.clear();
    FFontSize.clear();
    FReady = false;
    FModified = false;
    ++FLoadSerial;
    const QString base = baseFolder.isEmpty() ? TemplatesFolder() : baseFolder;
    FBase = base;
    // The closing slash matters when relative addresses are resolved: a.png against /t/news would
    // give /t/a.png, against /t/news/ it gives /t/news/a.png.
    const QUrl baseUrl = QUrl::fromLocalFile(base.endsWith(u'/') ? base : base + u'/');
    // The browser takes at most 2 MB as text, which a template with its
    // pictures in data: addresses passes easily: the page goes through a
    // file of our own (the user's data folder, for their eyes only).
    const QString folder = DataFolder() + QStringLiteral("/editor");
    if (FDocFile.isEmpty()) {
        // One window runs per user: what an earlier run left there (it ended
        // without closing its views) is no one's.
        if (EditorViewsMade() == 0) {
            // With process id 4321 the prefix is doc-4321-, so doc-4321-1.html stays and
            // doc-987-2.html is removed.
            const QString mine = QStringLiteral("doc-%1-").arg(QCoreApplication::applicationPid());
            for (const QString &f : QDir(folder).entryList({QStringLiteral("doc-*.html")}, QDir::Files))
                if (!f.startsWith(mine)) QFile::remove(folder + u'/' + f);
        }
        FDocFile = folder + QStringLiteral("/doc-%1-%2.html").arg(QCoreApplication::applicationPid()).arg(++EditorViewsMade());
    }
    try {
        if (!MakeFolder(folder, 0700)) throw EQvntError(QStringLiteral("no folder"));
        // The byte order mark makes the browser read the file as UTF-8 whatever charset the
        // message declares. The base address goes in because the file lies in the editor's folder,
        // not beside the pictures.
        WriteUtf8BomFile(FDocFile, EditorDocument(html, baseUrl.toString(QUrl::FullyEncoded)));
        QUrl url = QUrl::fromLocalFile(FDocFile);
        // The file name is the same for each load of this view; the serial in the query gives
        // every load an address of its own.
        url.setQuery(QStringLiteral("n=%1").arg(FLoadSerial));
        FView->page()->load(url);
    } catch (const EQvntError &) {
        // Without a file the text is handed over directly, which works within the browser's size
        // limit.
        FView->page()->setHtml(html, baseUrl);
    }
}

// A normal end is ignored, and so is a second report while the label is already up, so OnStopped
// is called once per stop. Without a StoppedText function the label shows just the code, such as
// "(9)".
void THtmlEditorView::RenderProcessEnded(bool abnormal, int code) {
    if (!abnormal || FStoppedShown) return;
    // The page as last reported stays what Html() gives; the next showing
    // loads it again.
    FStoppedShown = true;
    FKeepModified = FModified;
    FStopped->setText(StoppedText ? StoppedText(code) : QStringLiteral("(%1)").arg(code));
    FView->hide();
    FStopped->show();
    if (OnStopped) OnStopped(code);
}

bool THtmlEditorView::Restart() {
    if (!FStoppedShown) return false;
    FStoppedShown = false;
    // Html() has to be read before SetHtml clears the reported state, and the modified mark set
    // after it, since SetHtml resets that too.
    const QString html = Html();
    const bool modified = FKeepModified || FModified;
    FStopped->hide();
    FView->show();
    SetHtml(html, FBase);
    FModified = modified;
    return true;
}

void THtmlEditorView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Returns at once unless the page had stopped, so an ordinary showing does not reload
    // anything.
    Restart();
}

// Sends one expression to the bridge and takes no answer. While the page has no bridge yet the &&
// ends it there: the call is dropped, not queued.
void THtmlEditorView::Run(const QString &script) {
    FView->page()->runJavaScript(QStringLiteral("window.qvntEditor && ") + script, QWebEngineScript::ApplicationWorld);
}

void THtmlEditorView::InsertHtml(const QString &html) {
    Run(QStringLiteral("qvntEditor.insertHtml(%1)").arg(JsString(html)));
}

bool THtmlEditorView::FindText(const QString &text) {
    // Looked for in the text as it reads, never in the source: a quote over
    // "&nbsp;", "&amp;" or a bold word is on screen all the same.
    int start = 0, end = 0;
    // The search goes on from the selection's end, or from 0 when that is -1. FSelEnd moves when
    // the page reports the new selection, so a second call in the same turn finds the same place
    // again.
    if (!FindShownWords(FText, text, qMax(0, FSelEnd), start, end)) return false;
    SetSelection(start, end);
    return true;
}

void THtmlEditorView::SetSelection(int start, int end) {
    Run(QStringLiteral("qvntEditor.select(%1, %2)").arg(start).arg(end));
}

void THtmlEditorView::ReplaceText(int start, int end, const QString &expected, const QString &html,
                                  std::function<void(bool done)> done) {
    // One step in the page: the words are compared and replaced together,
    // so nothing can come between the look and the change.
    const QPointer<THtmlEditorView> self(this);
    // The answer comes on a later turn, when the view may be gone or hold another document. In
    // both cases `done` is still called, with false.
    const int serial = FLoadSerial;
    FView->page()->runJavaScript(
        QStringLiteral("window.qvntEditor ? qvntEditor.replaceText(%1, %2, %3, %4) : false")
            .arg(start)
            .arg(end)
            .arg(JsString(expected), JsString(html)),
        QWebEngineScript::ApplicationWorld, [self, serial, done](const QVariant &result) {
            const bool ok = self && self->FLoadSerial == serial && result.toBool();
            if (done) done(ok);
        });
}

void THtmlEditorView::Exec(const QString &command, const QString &value) {
    Run(QStringLiteral("qvntEditor.exec(%1, %2)").arg(JsString(command), JsString(value)));
}

void THtmlEditorView::AddBlockStyle(int up, const QString &declaration, const QString &tags) {
    // Both texts go in with a single arg call, so a "%3" inside the declaration is not taken for
    // the place of the tags.
    Run(QStringLiteral("qvntEditor.blockStyle(%1, %2, %3)").arg(up).arg(JsString(declaration), JsString(tags)));
}

void THtmlEditorView::SetReadOnly(bool readOnly) {
    FReadOnly = readOnly;
    // Lost if the page is still loading, which is why the flag is also kept here and Loaded sends
    // it again.
    Run(QStringLiteral("qvntEditor.readOnly(%1)").arg(readOnly ? QStringLiteral("true") : QStringLiteral("false")));
}

void THtmlEditorView::StyleSelection(const QString &property, const QString &value) {
    Run(QStringLiteral("qvntEditor.styleSelection(%1, %2)").arg(JsString(property), JsString(value)));
}

void THtmlEditorView::SetBorder(const QString &value) {
    Run(QStringLiteral("qvntEditor.border(%1)").arg(JsString(value)));
}

// An empty value becomes "float: none;", and "left" becomes "float: left;".
void THtmlEditorView::SetPictureFloat(const QString &value) {
    Run(QStringLiteral("qvntEditor.pictureStyle(%1)")
            .arg(JsString(QStringLiteral("float: %1;").arg(value.isEmpty() ? QStringLiteral("none") : value))));
}

// A border goes straight to the page. The other tools take two trips: the page describes the
// table, PlanTableEdit works out the change here, and the page applies it. An unknown tool name
// ends before the first trip.
void THtmlEditorView::TableCommand(const QString &kind, const QString &value) {
    if (FReadOnly || !FReady) return;
    if (kind == QLatin1String("border")) {
        Run(QStringLiteral("qvntEditor.tableBorder(%1)").arg(JsString(value)));
        return;
    }
    TTableEdit edit;
    if (!TableEditFromName(kind, edit)) return;
    // The page reports the table as it is now; the plan goes back with a
    // check that the table is still the one it was made for.
    const QPointer<THtmlEditorView> self(this);
    const int serial = FLoadSerial;
    FView->page()->runJavaScript(
        QStringLiteral("window.qvntEditor ? qvntEditor.tableShape() : ''"), QWebEngineScript::ApplicationWorld,
        [self, serial, edit](const QVariant &result) {
            if (!self) return;
            guarded(self, [&] {
                // Checked again because a new document or a tool's read-only lock may have come
                // while the page was answering.
                if (self->FLoadSerial != serial || self->FReadOnly) return;
                const QJsonObject o = QJsonDocument::fromJson(result.toString().toUtf8()).object();
                if (o.isEmpty()) return;
                // A missing or malformed cell reference becomes {-1, -1} rather than cell 0, 0.
                const auto ref = [](const QJsonValue &v) {
                    const QJsonArray a = v.toArray();
                    return TCellRef{a.at(0).toInt(-1), a.at(1).toInt(-1)};
                };
                const TTablePlan plan =
                    PlanTableEdit(TableShapeFromJson(o.value(QLatin1String("shape")).toArray()), edit,
                                  ref(o.value(QLatin1String("anchor"))), ref(o.value(QLatin1String("focus"))));
                if (!plan.Ok) return;
                self->Run(QStringLiteral("qvntEditor.tableApply(%1)")
                              .arg(QString::fromUtf8(QJsonDocument(TablePlanJson(plan)).toJson(QJsonDocument::Compact))));
            });
        });
}

void THtmlEditorView::DeletePicture() { Run(QStringLiteral("qvntEditor.deletePicture()")); }

void THtmlEditorView::Loaded(const QStringList &pieces, const QString &serialised, const QString &text) {
    // Loaded and current pieces start out equal, which is what "nothing edited" looks like to
    // Html() and Changed. FModified is left alone, so the mark set by Restart survives the load.
    FLoaded = FCurrent = pieces;
    FSerialised = WithoutEditorBase(serialised);
    FText = text;
    FReady = true;
    if (FReadOnly) SetReadOnly(true);
    if (OnChanged) OnChanged();
}

void THtmlEditorView::Changed(const QStringList &pieces, const QString &serialised, const QString &text) {
    // A report before Loaded has no loaded pieces to be compared with.
    if (!FReady) return;
    // Reports that leave the pieces as they were still refresh the text, but do not mark the
    // message as modified.
    if (pieces != FCurrent) FModified = true;
    FCurrent = pieces;
    FSerialised = WithoutEditorBase(serialised);
    FText = text;
    if (OnChanged) OnChanged();
}

void THtmlEditorView::Caret(const QStringList &chain, const QString &text, const QString &html) {
    FChain = chain;
    FSelText = text;
    FSelHtml = html;
    if (OnCaretMoved) OnCaretMoved();
}

void THtmlEditorView::FontAt(const QString &family, const QString &size) {
    FFontFamily = family;
    FFontSize = size;
    if (OnCaretMoved) OnCaretMoved();
}

void TEditorHost::tableCaret(bool inTable, const QString &border) {
    FEditor->FInTable = inTable;
    FEditor->FTableBorder = border;
}
void TEditorHost::loaded(const QStringList &pieces, const QString &serialised, const QString &text) {
    guarded(FEditor, [&] { FEditor->Loaded(pieces, serialised, text); });
}
void TEditorHost::changed(const QStringList &pieces, const QString &serialised, const QString &text) {
    guarded(FEditor, [&] { FEditor->Changed(pieces, serialised, text); });
}
// Stores the positions without calling OnCaretMoved, as tableCaret does; listeners are told by
// caret and fontAt.
void TEditorHost::selectionAt(int start, int end, int caret, const QString &blockHtml) {
    FEditor->FSelStart = start;
    FEditor->FSelEnd = end;
    FEditor->FCaretPos = caret;
    FEditor->FBlockHtml = blockHtml;
}
void TEditorHost::caret(const QStringList &chain, const QString &text, const QString &html) {
    guarded(FEditor, [&] { FEditor->Caret(chain, text, html); });
}
void TEditorHost::contextMenu(bool onPicture, const QString &floatValue) {
    guarded(FEditor, [&] {
        if (FEditor->OnContextMenu) FEditor->OnContextMenu(onPicture, floatValue);
    });
}

void TEditorHost::fontAt(const QString &family, const QString &size) {
    guarded(FEditor, [&] { FEditor->FontAt(family, size); });
}

} // namespace qvnt
