#pragma once
// Windows built from dialog templates: every item at its template position, of the kind its class
// and styles name, reachable by its control id; and the small page base on top of it (exchange of
// texts, check and radio states, timers by id, message boxes from string ids).
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "resources/DialogTemplate.h"
#include "resources/ResourceLibraries.h"

class QAbstractButton;
class QButtonGroup;
class QTimer;
class QUrl;

namespace hr5::ui {

QString ToQ(std::u16string_view text);
std::u16string ToU16(const QString& text);

// A static control's text as Windows shows it: "&&" is one "&", a single "&" marks a mnemonic.
QString WithoutMnemonics(const QString& text);
// A tooltip shown as plain text whatever it contains.
void SetPlainToolTip(QWidget* widget, const QString& text);

// The font a template names, or a close installed one at the same point size (96 dpi, as the
// templates were laid out).
QFont TemplateFont(const DialogTemplate& dialog);

// Dialog base units of a font and the conversion of template rectangles to pixels.
struct DialogUnits {
    int baseX = 6;
    int baseY = 13;
    int X(int dlu) const;
    int Y(int dlu) const;
    QRect Rect(int x, int y, int cx, int cy) const;
};
DialogUnits UnitsOf(const QFont& font);

enum class ControlKind {
    PushButton, CheckBox, RadioButton, GroupBox, Text, Picture, Frame,
    ComboBox, Edit, ListBox, ScrollBar, Progress, Animation, Link, Placeholder
};

// The kind of widget a template item becomes.
ControlKind KindOf(const DialogItem& item);

// Opens a manual; tests replace it to see what would be opened.
using LinkOpener = std::function<void(const QUrl&)>;
void SetLinkOpener(LinkOpener opener);

// Message box answers: IDOK, IDCANCEL, IDYES, IDNO, IDRETRY. The box's object name is "box-<textId>"
// so that it can be found while it is open.
int ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style,
                   const QString& objectName = {});

class DialogControls;

// One exchange between controls and members, in the framework's way (save = controls to members).
struct DataExchange {
    DialogControls& dialog;
    bool saveAndValidate;
};
void DDX_Text(DataExchange& dx, int id, QString& member);
void DDX_Check(DataExchange& dx, int id, int& member);
void DDX_Radio(DataExchange& dx, int firstId, int& member);

class DialogControls {
public:
    virtual ~DialogControls();

    // Builds the template's controls as children of window and sizes the window's client area.
    void BuildControls(QWidget* window, const DialogTemplate& dialog, const LanguageLibrary* library);

    QWidget* Control(int id) const;
    ControlKind Kind(int id) const;
    bool HasControl(int id) const { return Control(id) != nullptr; }
    const DialogUnits& Units() const { return units_; }
    QSize TemplateSize() const { return templateSize_; }
    const LanguageLibrary* Library() const { return library_; }

    // String id of the language library with %s filled (empty when missing).
    QString LoadText(int id, const std::vector<std::u16string>& args = {}) const;

    void SetControlText(int id, const QString& text);
    QString ControlText(int id) const;
    void ShowControl(int id, bool show);
    void EnableControl(int id, bool enable);
    bool IsControlShown(int id) const;    // shown when its window is
    bool IsControlEnabled(int id) const;
    void SetProgress(int id, int position);  // clamped to the bar's range
    int Progress(int id) const;
    void SetComboEntries(int id, const std::vector<std::u16string>& entries);
    int ComboSelection(int id) const;
    void SetComboSelection(int id, int index);
    int CheckState(int id) const;
    void SetCheckState(int id, int state);
    int RadioIndex(int firstId) const;
    void SetRadioIndex(int firstId, int index);
    void FocusControl(int id);

    // A push button bound as a link: drawn and acting as a hyperlink; the target is a file name in
    // the current directory, opened only when set.
    void BindLink(int id);
    void SetLinkTarget(int id, const QString& fileName);
    QString LinkTarget(int id) const;
    void SizeToContent(int id);

    // Timers by id on this window; each tick calls OnTimer(id).
    void SetTimer(int id, int periodMs);
    void KillTimer(int id);
    void KillAllTimers();
    bool TimerRunning(int id) const;
    std::vector<int> RunningTimers() const;

    int MessageBox(int textId, int captionId, unsigned style, const std::vector<std::u16string>& args = {});

    void UpdateData(bool saveAndValidate);

    QWidget* Window() const { return window_; }

protected:
    virtual void DoDataExchange(DataExchange&) {}
    virtual void OnTimer(int) {}
    // A click on a button, check box, radio button or link.
    virtual void OnCommand(int) {}

private:
    struct Entry {
        int id;
        ControlKind kind;
        std::uint32_t style;
        QWidget* widget;
        QButtonGroup* group = nullptr;  // radio buttons
    };
    const Entry* Find(int id) const;
    QWidget* CreateControl(const DialogItem& item, QButtonGroup*& group);
    void Clicked(int id);

    QWidget* window_ = nullptr;
    const LanguageLibrary* library_ = nullptr;
    DialogUnits units_;
    QSize templateSize_;
    std::vector<Entry> entries_;
    std::map<int, QString> linkTargets_;
    std::map<int, QTimer*> timers_;
};

}  // namespace hr5::ui
