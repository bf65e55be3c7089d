#pragma once
// The visual HTML editor: a WebEngine page in design mode, the message's own
// scripts off, our bridge (EditorBridgeScript) in its own world reporting
// every change over a web channel. Also the private browser profile that
// the editor and the preview share.
#include "campaigns/HtmlEditor.h"

#include <QWidget>

class QWebEngineProfile;
class QWebEngineView;
class QWebChannel;
class QLabel;

namespace qvnt {

class TEditorHost;

// The Messages page's browser profile: its own storage under the user's data
// folder ("browser", 0700), no persistent cookies, never the default
// profile that other parts of the program (or another user) could share.
QWebEngineProfile *MessagesBrowserProfile();
const char *EditorBridgeScript();

class THtmlEditorView final : public QWidget, public IHtmlEditor {
    Q_OBJECT
public:
    explicit THtmlEditorView(QWidget *parent = nullptr);
    ~THtmlEditorView() override;

    QString Html() const override;
    void SetHtml(const QString &html, const QString &baseFolder) override;
    bool Modified() const override { return FModified; }
    void SetModified(bool modified) override { FModified = modified; }
    QString SelectedText() const override { return FSelText; }
    QString SelectedHtml() const override { return FSelHtml; }
    void InsertHtml(const QString &html) override;
    bool FindText(const QString &text) override;
    QString Text() const override { return FText; }
    int SelectionStart() const override { return FSelStart; }
    int SelectionEnd() const override { return FSelEnd; }
    int CaretPos() const override { return FCaretPos; }
    QString CaretBlockHtml() const override { return FBlockHtml; }
    void SetSelection(int start, int end) override;
    void ReplaceText(int start, int end, const QString &expected, const QString &html,
                     std::function<void(bool done)> done) override;
    QStringList CaretChain() const override { return FChain; }
    void Exec(const QString &command, const QString &value = QString()) override;
    void AddBlockStyle(int up, const QString &declaration, const QString &tags = QString()) override;
    void SetReadOnly(bool readOnly) override;
    bool ReadOnly() const override { return FReadOnly; }
    QString CaretFontFamily() const override { return FFontFamily; }
    QString CaretFontSize() const override { return FFontSize; }
    void StyleSelection(const QString &property, const QString &value) override;
    void SetBorder(const QString &value) override;

    void TableCommand(const QString &kind, const QString &value = QString()) override;
    // The caret's nearest table: whether there is one, its border attribute.
    bool CaretInTable() const { return FInTable; }
    QString TableBorder() const { return FTableBorder; }

    // The picture of the last right click: its float, a new float, delete.
    void SetPictureFloat(const QString &value);
    void DeletePicture();
    // True once the page reported the loaded document.
    bool Ready() const { return FReady; }
    QWebEngineView *View() const { return FView; }
    // The page's browser ended abnormally (or never started): a text in
    // place of the page, OnStopped told once. Restart() (and the next
    // showing) loads the document as last reported again; false when the
    // browser runs.
    void RenderProcessEnded(bool abnormal, int code);
    bool Restart();
    bool Stopped() const { return FStoppedShown; }
    std::function<QString(int code)> StoppedText;
    std::function<void(int code)> OnStopped;
    // Called on a right click: on a picture (with its float) or elsewhere.
    std::function<void(bool onPicture, const QString &floatValue)> OnContextMenu;

protected:
    void showEvent(QShowEvent *event) override;

private:
    friend class TEditorHost;
    void Run(const QString &script);
    void Loaded(const QStringList &pieces, const QString &serialised, const QString &text);
    void Changed(const QStringList &pieces, const QString &serialised, const QString &text);
    void Caret(const QStringList &chain, const QString &text, const QString &html);
    void FontAt(const QString &family, const QString &size);

    QWebEngineView *FView;
    QWebChannel *FChannel;
    TEditorHost *FHost;
    QLabel *FStopped;
    bool FStoppedShown = false, FKeepModified = false;
    QString FBase, FDocFile;
    QString FSource;
    QStringList FLoaded, FCurrent;
    QString FSerialised;
    QStringList FChain;
    QString FSelText, FSelHtml;
    QString FText, FBlockHtml;
    int FSelStart = -1, FSelEnd = -1, FCaretPos = -1;
    QString FFontFamily, FFontSize;
    bool FModified = false;
    bool FReadOnly = false;
    bool FReady = false;
    int FLoadSerial = 0;
    bool FInTable = false;
    QString FTableBorder;
};

// The object the bridge calls (its slots are the bridge's vocabulary).
class TEditorHost final : public QObject {
    Q_OBJECT
public:
    explicit TEditorHost(THtmlEditorView *editor) : QObject(editor), FEditor(editor) {}
public Q_SLOTS:
    void loaded(const QStringList &pieces, const QString &serialised, const QString &text);
    void changed(const QStringList &pieces, const QString &serialised, const QString &text);
    void selectionAt(int start, int end, int caret, const QString &blockHtml);
    void caret(const QStringList &chain, const QString &text, const QString &html);
    void contextMenu(bool onPicture, const QString &floatValue);
    void fontAt(const QString &family, const QString &size);
    void tableCaret(bool inTable, const QString &border);

private:
    THtmlEditorView *FEditor;
};

} // namespace qvnt
