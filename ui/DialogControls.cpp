/*
 * Turns a dialog template from the language library into Qt widgets and gives callers id-based
 * access to them. For each template item, BuildControls picks a widget kind from the class name
 * and style bits and places it in dialog units derived from the template font. It records an entry
 * holding the id, kind, style, widget and radio group. Each later accessor finds its entry by id;
 * for an unknown id it does nothing or returns an empty, unchecked or -1 value. Button clicks and
 * timer ticks come back through Clicked and the timer map into the virtual OnCommand and OnTimer.
 */
#include "ui/DialogControls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "ui/AnimationWidget.h"
#include "ui/LibraryImages.h"
#include "wizard/Ids.h"

namespace hr5::ui {

namespace {

// Button, static, edit and combo box styles that decide the widget.
constexpr std::uint32_t BS_TYPEMASK = 0x0F;
// A button's type sits in the bits selected by BS_TYPEMASK. These are the type values that KindOf
// and CreateControl test.
constexpr std::uint32_t BS_CHECKBOX = 2, BS_AUTOCHECKBOX = 3, BS_RADIOBUTTON = 4, BS_3STATE = 5,
                        BS_AUTO3STATE = 6, BS_GROUPBOX = 7, BS_AUTORADIOBUTTON = 9, BS_DEFPUSHBUTTON = 1;
constexpr std::uint32_t BS_ICON = 0x40, BS_BITMAP = 0x80;
constexpr std::uint32_t SS_TYPEMASK = 0x1F;
constexpr std::uint32_t SS_LEFT = 0, SS_CENTER = 1, SS_RIGHT = 2, SS_ICON = 3, SS_BLACKRECT = 4,
                        SS_GRAYRECT = 5, SS_WHITERECT = 6, SS_BLACKFRAME = 7, SS_GRAYFRAME = 8,
                        SS_WHITEFRAME = 9, SS_SIMPLE = 0xB, SS_LEFTNOWORDWRAP = 0xC, SS_OWNERDRAW = 0xD,
                        SS_BITMAP = 0xE, SS_ENHMETAFILE = 0xF, SS_ETCHEDHORZ = 0x10, SS_ETCHEDVERT = 0x11,
                        SS_ETCHEDFRAME = 0x12;
constexpr std::uint32_t SS_NOPREFIX = 0x80, SS_NOTIFY = 0x100, SS_CENTERIMAGE = 0x200, SS_SUNKEN = 0x1000;
constexpr std::uint32_t ES_CENTER = 0x1, ES_RIGHT = 0x2, ES_MULTILINE = 0x4, ES_PASSWORD = 0x20,
                        ES_READONLY = 0x800;
constexpr std::uint32_t CBS_TYPEMASK = 0x3, CBS_DROPDOWNLIST = 0x3;
constexpr std::uint32_t SBS_VERT = 0x1, PBS_VERTICAL = 0x4;
constexpr std::uint32_t WS_BORDER = 0x00800000;
constexpr std::uint32_t WS_EX_CLIENTEDGE = 0x200, WS_EX_STATICEDGE = 0x20000;

// Multiplies in 64 bits and rounds halves away from zero. MulDivRound(10, 7, 4) is (70 + 2) / 4 =
// 18, and MulDivRound(-10, 7, 4) is -18. c must not be zero.
int MulDivRound(int a, int b, int c) {
    const long long p = static_cast<long long>(a) * b;
    return static_cast<int>(p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c));
}

QString Lower(const std::u16string& s) { return ToQ(s).toLower(); }

// Check boxes and radio buttons answer a click anywhere in their rectangle, as the system's do.
class CheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    // The whole widget rectangle counts as a hit, including the empty space beside the text.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

class RadioButton : public QRadioButton {
public:
    using QRadioButton::QRadioButton;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// A check box that the program, not the click, sets.
class ManualCheckBox : public CheckBox {
public:
    using CheckBox::CheckBox;

protected:
    // A click still emits clicked but does not change the state; only code, such as SetCheckState,
    // changes it.
    void nextCheckState() override {}
};

// One opener for the whole program. It defaults to the desktop's URL handler, and SetLinkOpener
// replaces it.
LinkOpener& Opener() {
    static LinkOpener opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return opener;
}

// Makes a push button look like an underlined link in the palette's link colour, with a dotted
// focus outline. It never becomes the auto-default button.
void StyleAsLink(QPushButton* button) {
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; background: transparent; padding: 0px; text-align: left;"
        " color: palette(link); text-decoration: underline; }"
        "QPushButton:focus { outline: 1px dotted; }"));
}

}  // namespace

// Uses the view's length, so the text needs no terminator.
QString ToQ(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

std::u16string ToU16(const QString& text) { return text.toStdU16String(); }

QString WithoutMnemonics(const QString& text) { return ToQ(hr5::WithoutMnemonics(ToU16(text))); }

void SetPlainToolTip(QWidget* widget, const QString& text) {
    // Rich text is forced and the text escaped, so nothing in it is read as markup.
    widget->setToolTip(text.isEmpty() ? QString() : QStringLiteral("<qt>%1</qt>").arg(text.toHtmlEscaped()));
}

// Takes the template's face and size. A missing face, a missing size or a size outside 1 to 72
// falls back to an 8-point default. If the face is not installed, Japanese families are tried
// first when the charset or face name marks the text as Japanese, then common sans faces, then the
// system font. Points become pixels at 96 per inch, so 9 points gives MulDivRound(9, 96, 72) = 12
// px.
QFont TemplateFont(const DialogTemplate& dialog) {
    const QString face = dialog.hasFont && !dialog.fontFace.empty() ? ToQ(dialog.fontFace) : QStringLiteral("MS Shell Dlg");
    const int points = dialog.hasFont && dialog.fontSize > 0 && dialog.fontSize <= 72 ? dialog.fontSize : 8;
    const QStringList installed = QFontDatabase::families();
    auto has = [&](const QString& family) { return installed.contains(family, Qt::CaseInsensitive); };

    QString family = face;
    if (!has(face)) {
        const QString f = face.toLower();
        const bool japanese = dialog.fontCharset == 128 || f.contains(QStringLiteral("gothic")) ||
                              f.contains(QStringLiteral("mincho")) || f.contains(QStringLiteral("meiryo")) ||
                              f.startsWith(QStringLiteral("yu ")) || face.contains(QRegularExpression(QStringLiteral("[^\\x00-\\x7F]")));
        QStringList candidates;
        if (japanese) {
            // For these two faces the IPAGothic family comes first; for other Japanese faces
            // IPAPGothic leads.
            const bool fixed = f == QStringLiteral("ms gothic") || f == QStringLiteral("ms mincho");
            candidates = fixed ? QStringList{QStringLiteral("IPAGothic"), QStringLiteral("IPAPGothic")}
                               : QStringList{QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")};
            candidates << QStringLiteral("Noto Sans CJK JP");
        }
        candidates << QStringLiteral("DejaVu Sans") << QStringLiteral("Liberation Sans") << QStringLiteral("Noto Sans");
        // Used when no candidate is installed.
        family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        for (const QString& c : candidates) {
            if (has(c)) {
                family = c;
                break;
            }
        }
    }
    QFont font(family);
    font.setPixelSize(MulDivRound(points, 96, 72));
    // Weights of 600 and above count as bold.
    font.setBold(dialog.fontWeight >= 600);
    font.setItalic(dialog.fontItalic != 0);
    return font;
}

// A horizontal dialog unit is a quarter of baseX and a vertical one an eighth of baseY. With baseX
// 6, 50 units become 75 px. With baseY 13, 14 units become 23 px.
int DialogUnits::X(int dlu) const { return MulDivRound(dlu, baseX, 4); }
int DialogUnits::Y(int dlu) const { return MulDivRound(dlu, baseY, 8); }
QRect DialogUnits::Rect(int x, int y, int cx, int cy) const { return QRect(X(x), Y(y), X(cx), Y(cy)); }

DialogUnits UnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    // baseX is the advance of the 52 letters averaged and rounded half up: 338 px gives (338 / 26
    // + 1) / 2 = 7. Both bases are at least 1, even for an empty font.
    const int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    DialogUnits units;
    units.baseX = std::max(1, (width / 26 + 1) / 2);
    units.baseY = std::max(1, metrics.height());
    return units;
}

// Class names are compared case-insensitively, and any class not listed becomes a Placeholder. Any
// button type not listed, default push buttons included, is a push button.
ControlKind KindOf(const DialogItem& item) {
    const QString cls = Lower(item.ClassName());
    const std::uint32_t s = item.style;
    if (cls == QStringLiteral("button")) {
        switch (s & BS_TYPEMASK) {
            case BS_CHECKBOX: case BS_AUTOCHECKBOX: case BS_3STATE: case BS_AUTO3STATE: return ControlKind::CheckBox;
            case BS_RADIOBUTTON: case BS_AUTORADIOBUTTON: return ControlKind::RadioButton;
            case BS_GROUPBOX: return ControlKind::GroupBox;
            default: return ControlKind::PushButton;
        }
    }
    if (cls == QStringLiteral("static")) {
        switch (s & SS_TYPEMASK) {
            case SS_ICON: case SS_BITMAP: case SS_OWNERDRAW: case SS_ENHMETAFILE: return ControlKind::Picture;
            case SS_BLACKRECT: case SS_GRAYRECT: case SS_WHITERECT: case SS_BLACKFRAME: case SS_GRAYFRAME:
            case SS_WHITEFRAME: case SS_ETCHEDHORZ: case SS_ETCHEDVERT: case SS_ETCHEDFRAME: return ControlKind::Frame;
            default: return ControlKind::Text;
        }
    }
    if (cls == QStringLiteral("edit")) return ControlKind::Edit;
    if (cls == QStringLiteral("combobox")) return ControlKind::ComboBox;
    if (cls == QStringLiteral("listbox")) return ControlKind::ListBox;
    if (cls == QStringLiteral("scrollbar")) return ControlKind::ScrollBar;
    if (cls == QStringLiteral("msctls_progress32")) return ControlKind::Progress;
    if (cls == QStringLiteral("sysanimate32")) return ControlKind::Animation;
    if (cls == QStringLiteral("mfclink") || cls == QStringLiteral("syslink")) return ControlKind::Link;
    return ControlKind::Placeholder;
}

// An empty opener restores the desktop handler, so Opener() is never left empty.
void SetLinkOpener(LinkOpener opener) {
    Opener() = opener ? std::move(opener) : LinkOpener([](const QUrl& url) { QDesktopServices::openUrl(url); });
}

// Builds a plain-text box from the style bits: the icon comes from the icon field and the buttons
// from the type field. The default button comes from bits 8 and 9, clamped to the last button, so
// 0x100 with Yes/No makes No the default. The answer is the clicked button's id. If the box closes
// without a button, the type's closedAnswer is returned: IDNO for Yes/No, IDOK for OK alone. An
// empty caption is replaced by the application name.
int ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style,
                   const QString& objectName) {
    using B = QMessageBox::StandardButton;
    QMessageBox box(owner);
    box.setObjectName(objectName);
    box.setWindowTitle(caption.isEmpty() ? QCoreApplication::applicationName() : caption);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    switch (style & wizard::MB_ICONMASK) {
        case 0x10: box.setIcon(QMessageBox::Critical); break;
        case 0x20: box.setIcon(QMessageBox::Question); break;
        case 0x30: box.setIcon(QMessageBox::Warning); break;
        case 0x40: box.setIcon(QMessageBox::Information); break;
        default: box.setIcon(QMessageBox::NoIcon); break;
    }
    std::vector<B> buttons;
    // The answer for a box closed without a click. It stays IDCANCEL unless the type below sets
    // another.
    int closedAnswer = wizard::IDCANCEL;
    switch (style & wizard::MB_TYPEMASK) {
        case wizard::MB_OKCANCEL: buttons = {B::Ok, B::Cancel}; break;
        case 0x02: buttons = {B::Abort, B::Retry, B::Ignore}; closedAnswer = wizard::IDABORT; break;
        case 0x03: buttons = {B::Yes, B::No, B::Cancel}; break;
        case wizard::MB_YESNO: buttons = {B::Yes, B::No}; closedAnswer = wizard::IDNO; break;
        case wizard::MB_RETRYCANCEL: buttons = {B::Retry, B::Cancel}; break;
        default: buttons = {B::Ok}; closedAnswer = wizard::IDOK; break;
    }
    for (B b : buttons) box.addButton(b);
    const std::size_t defaultIndex = std::min<std::size_t>((style >> 8) & 0x3, buttons.size() - 1);
    box.setDefaultButton(buttons[defaultIndex]);
    // A lone button also answers Escape; with several buttons, Qt's own Escape rule applies.
    if (buttons.size() == 1) box.setEscapeButton(buttons[0]);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    switch (clicked ? box.standardButton(clicked) : B::NoButton) {
        case B::Ok: return wizard::IDOK;
        case B::Cancel: return wizard::IDCANCEL;
        case B::Yes: return wizard::IDYES;
        case B::No: return wizard::IDNO;
        case B::Retry: return wizard::IDRETRY;
        case B::Abort: return wizard::IDABORT;
        case B::Ignore: return wizard::IDIGNORE;
        default: return closedAnswer;
    }
}

// When saveAndValidate is true the control's value goes into the member; when false the member
// goes into the control. The check and radio versions below follow the same rule.
void DDX_Text(DataExchange& dx, int id, QString& member) {
    if (dx.saveAndValidate) {
        member = dx.dialog.ControlText(id);
    } else {
        dx.dialog.SetControlText(id, member);
    }
}

void DDX_Check(DataExchange& dx, int id, int& member) {
    if (dx.saveAndValidate) {
        member = dx.dialog.CheckState(id);
    } else {
        dx.dialog.SetCheckState(id, member);
    }
}

void DDX_Radio(DataExchange& dx, int firstId, int& member) {
    if (dx.saveAndValidate) {
        member = dx.dialog.RadioIndex(firstId);
    } else {
        dx.dialog.SetRadioIndex(firstId, member);
    }
}

DialogControls::~DialogControls() = default;

// Must run before any accessor, because it sets the window, library, font units and template size
// that all other methods use. Entries are appended in template order.
void DialogControls::BuildControls(QWidget* window, const DialogTemplate& dialog, const LanguageLibrary* library) {
    window_ = window;
    library_ = library;
    const QFont font = TemplateFont(dialog);
    window->setFont(font);
    units_ = UnitsOf(font);
    // Used by the frame through TemplateSize to fix its size.
    templateSize_ = QSize(units_.X(dialog.cx), units_.Y(dialog.cy));
    window->resize(templateSize_);
    window->setWindowTitle(ToQ(dialog.caption));

    QButtonGroup* group = nullptr;
    for (const DialogItem& item : dialog.items) {
        // A WS_GROUP item ends the current radio group. Radio buttons without it join the current
        // group, even across other items, and CreateControl creates a group on the first radio
        // button.
        if (item.style & WS_GROUP) group = nullptr;
        QButtonGroup* radioGroup = group;
        QWidget* widget = CreateControl(item, radioGroup);
        if (radioGroup) group = radioGroup;
        // Ids of 0xFFFF and above become -1, which Find never matches, so such controls cannot be
        // reached by id.
        const int id = item.id < 0xFFFF ? static_cast<int>(item.id) : -1;
        // Only radio entries keep their group; RadioIndex and SetRadioIndex need it.
        Entry entry{id, KindOf(item), item.style, widget, KindOf(item) == ControlKind::RadioButton ? radioGroup : nullptr};
        widget->setGeometry(units_.Rect(item.x, item.y, item.cx, item.cy));
        if (entry.kind == ControlKind::ComboBox) {
            // The template height includes the dropped list; the closed box is as high as its font needs.
            auto* combo = static_cast<QComboBox*>(widget);
            // The spare height becomes visible list rows. A 100 px template height with a 22 px
            // closed box and 15 px rows shows (100 - 22) / 15 = 5 rows.
            const int closed = std::min(widget->height(), combo->sizeHint().height());
            const int itemHeight = std::max(1, QFontMetrics(font).height() + 2);
            combo->setMaxVisibleItems(std::max(1, (widget->height() - closed) / itemHeight));
            widget->resize(widget->width(), std::max(closed, 1));
        }
        // Visibility and enabled state follow the template's window style bits.
        if (!(item.style & WS_VISIBLE)) widget->hide();
        if (item.style & WS_DISABLED) widget->setEnabled(false);
        const bool focusable = entry.kind != ControlKind::Text && entry.kind != ControlKind::Picture &&
                               entry.kind != ControlKind::Frame && entry.kind != ControlKind::GroupBox &&
                               entry.kind != ControlKind::Progress && entry.kind != ControlKind::Animation &&
                               entry.kind != ControlKind::Placeholder;
        // Text, pictures, frames, group boxes, progress bars, animations and placeholders never
        // take focus. Other kinds take tab focus only with WS_TABSTOP and otherwise only click
        // focus.
        widget->setFocusPolicy(!focusable ? Qt::NoFocus : (item.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
        if (auto* button = dynamic_cast<QAbstractButton*>(widget)) {
            // Every button kind, check boxes, radio buttons and links included, reports its click
            // through Clicked with the template id.
            QObject::connect(button, &QAbstractButton::clicked, window, [this, id] { Clicked(id); });
        }
        entries_.push_back(entry);
    }
    // The first item of a template lies on top, as the dialog manager stacks them.
    for (const Entry& e : entries_) e.widget->lower();
}

// group is in and out: the first radio button of a run creates the group, and the caller passes it
// on to later ones.
QWidget* DialogControls::CreateControl(const DialogItem& item, QButtonGroup*& group) {
    const std::uint32_t s = item.style;
    // An ordinal title, used for image ids, gives no text.
    const QString title = item.title.kind == NameOrOrdinal::Kind::Text ? ToQ(item.title.text) : QString();
    QWidget* parent = window_;
    switch (KindOf(item)) {
        case ControlKind::PushButton: {
            auto* b = new QPushButton(title, parent);
            if ((s & BS_TYPEMASK) == BS_DEFPUSHBUTTON) b->setDefault(true);
            // Icon and bitmap buttons lose their text; no image is set here.
            if (s & (BS_ICON | BS_BITMAP)) b->setText(QString());
            return b;
        }
        case ControlKind::CheckBox: {
            const std::uint32_t type = s & BS_TYPEMASK;
            // Only the auto types toggle on a click; the others get the manual box.
            QCheckBox* b = type == BS_CHECKBOX || type == BS_3STATE ? new ManualCheckBox(title, parent)
                                                                     : new CheckBox(title, parent);
            // Both three-state types allow the indeterminate state.
            b->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
            return b;
        }
        case ControlKind::RadioButton: {
            auto* b = new RadioButton(title, parent);
            // Groups follow WS_GROUP, not the parent window.
            b->setAutoExclusive(false);
            if (!group) {
                group = new QButtonGroup(parent);
                group->setExclusive(true);
            }
            group->addButton(b);
            return b;
        }
        case ControlKind::GroupBox: {
            auto* g = new QGroupBox(title, parent);
            // Passes mouse events through to the controls placed inside the box.
            g->setAttribute(Qt::WA_TransparentForMouseEvents);
            return g;
        }
        case ControlKind::Text: {
            auto* label = new QLabel(parent);
            label->setTextFormat(Qt::PlainText);
            // Mnemonic markers are removed unless SS_NOPREFIX is set.
            label->setText((s & SS_NOPREFIX) ? title : WithoutMnemonics(title));
            const std::uint32_t type = s & SS_TYPEMASK;
            Qt::Alignment align = type == SS_CENTER ? Qt::AlignHCenter : type == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft;
            align |= (s & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop;
            label->setAlignment(align);
            // Only the three plain alignment types wrap; simple and no-wrap labels stay on one
            // line.
            label->setWordWrap(type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT);
            if ((s & SS_SUNKEN) || (item.exStyle & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE))) {
                label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            } else if (s & WS_BORDER) {
                label->setFrameStyle(QFrame::Box | QFrame::Plain);
            }
            // Labels without SS_NOTIFY let clicks fall through to whatever lies beneath.
            if (!(s & SS_NOTIFY)) label->setAttribute(Qt::WA_TransparentForMouseEvents);
            return label;
        }
        case ControlKind::Picture: {
            auto* label = new QLabel(parent);
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            label->setAlignment((s & SS_CENTERIMAGE) ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
            if (library_ && item.title.kind == NameOrOrdinal::Kind::Ordinal) {
                const std::uint32_t type = s & SS_TYPEMASK;
                // Icons load at 32 px. Owner-drawn and metafile pictures, or a missing library,
                // leave the label empty.
                if (type == SS_ICON) label->setPixmap(IconPixmap(library_->IconFile(item.title.ordinal), 32));
                if (type == SS_BITMAP) label->setPixmap(BitmapPixmap(library_->BitmapFile(item.title.ordinal)));
            }
            if ((s & SS_SUNKEN) || (item.exStyle & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE))) {
                label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            }
            return label;
        }
        case ControlKind::Frame: {
            auto* frame = new QFrame(parent);
            frame->setAttribute(Qt::WA_TransparentForMouseEvents);
            QPalette palette = frame->palette();
            switch (s & SS_TYPEMASK) {
                // Filled rectangles paint the window colour. The three frame types paint only a
                // box outline in the text colour. Etched lines are sunken, and the etched frame is
                // a sunken box.
                case SS_BLACKRECT: case SS_GRAYRECT: case SS_WHITERECT: {
                    const std::uint32_t type = s & SS_TYPEMASK;
                    palette.setColor(QPalette::Window, type == SS_BLACKRECT ? QColor(Qt::black)
                                                       : type == SS_GRAYRECT ? QColor(Qt::gray) : QColor(Qt::white));
                    frame->setAutoFillBackground(true);
                    break;
                }
                case SS_BLACKFRAME: case SS_GRAYFRAME: case SS_WHITEFRAME: {
                    const std::uint32_t type = s & SS_TYPEMASK;
                    palette.setColor(QPalette::WindowText, type == SS_BLACKFRAME ? QColor(Qt::black)
                                                           : type == SS_GRAYFRAME ? QColor(Qt::gray) : QColor(Qt::white));
                    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
                    break;
                }
                case SS_ETCHEDHORZ: frame->setFrameStyle(QFrame::HLine | QFrame::Sunken); break;
                case SS_ETCHEDVERT: frame->setFrameStyle(QFrame::VLine | QFrame::Sunken); break;
                default: frame->setFrameStyle(QFrame::Box | QFrame::Sunken); break;
            }
            frame->setPalette(palette);
            return frame;
        }
        case ControlKind::ComboBox: {
            auto* combo = new QComboBox(parent);
            // Only the drop-down list type is read-only; the other combo types accept typed text.
            combo->setEditable((s & CBS_TYPEMASK) != CBS_DROPDOWNLIST);
            return combo;
        }
        case ControlKind::Edit: {
            if (s & ES_MULTILINE) {
                // Multi-line edits become a plain text editor; password, alignment and centring
                // styles are not applied to them.
                auto* edit = new QPlainTextEdit(title, parent);
                edit->setReadOnly(s & ES_READONLY);
                return edit;
            }
            auto* edit = new QLineEdit(title, parent);
            edit->setReadOnly(s & ES_READONLY);
            if (s & ES_PASSWORD) edit->setEchoMode(QLineEdit::Password);
            if (s & ES_CENTER) edit->setAlignment(Qt::AlignCenter);
            // ES_RIGHT is applied after ES_CENTER, so it wins when both bits are set.
            if (s & ES_RIGHT) edit->setAlignment(Qt::AlignRight);
            return edit;
        }
        case ControlKind::ListBox: return new QListWidget(parent);
        // Scroll bars keep Qt's default range; nothing here sets one.
        case ControlKind::ScrollBar: return new QScrollBar((s & SBS_VERT) ? Qt::Vertical : Qt::Horizontal, parent);
        case ControlKind::Progress: {
            auto* bar = new QProgressBar(parent);
            // Progress bars run from 0 to 100, which SetProgress clamps to.
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            bar->setOrientation((s & PBS_VERTICAL) ? Qt::Vertical : Qt::Horizontal);
            return bar;
        }
        // The animation widget reads the item's style itself.
        case ControlKind::Animation: return new AnimationWidget(s, parent);
        case ControlKind::Link: {
            QString text = title;
            // A SysLink's text carries its anchors as markup; only the words are shown.
            text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
            auto* b = new QPushButton(text, parent);
            StyleAsLink(b);
            return b;
        }
        case ControlKind::Placeholder: break;
    }
    return new QWidget(parent);
}

// A linear search in template order. The first entry with the id wins, and negative ids never
// match.
const DialogControls::Entry* DialogControls::Find(int id) const {
    if (id < 0) return nullptr;
    for (const Entry& e : entries_) {
        if (e.id == id) return &e;
    }
    return nullptr;
}

QWidget* DialogControls::Control(int id) const {
    const Entry* e = Find(id);
    return e ? e->widget : nullptr;
}

ControlKind DialogControls::Kind(int id) const {
    const Entry* e = Find(id);
    return e ? e->kind : ControlKind::Placeholder;
}

// Up to four arguments are passed to the formatter, and any beyond the fourth are dropped. A
// missing library, or an id of 0 or below, yields an empty string.
QString DialogControls::LoadText(int id, const std::vector<std::u16string>& a) const {
    if (!library_ || id <= 0) return {};
    const auto n = static_cast<std::uint32_t>(id);
    switch (a.size()) {
        case 0: return ToQ(library_->String(n));
        case 1: return ToQ(library_->Format(n, {a[0]}));
        case 2: return ToQ(library_->Format(n, {a[0], a[1]}));
        case 3: return ToQ(library_->Format(n, {a[0], a[1], a[2]}));
        default: return ToQ(library_->Format(n, {a[0], a[1], a[2], a[3]}));
    }
}

void DialogControls::SetControlText(int id, const QString& text) {
    const Entry* e = Find(id);
    if (!e) return;
    switch (e->kind) {
        case ControlKind::Text:
            // Labels keep the template's mnemonic rule when their text changes.
            static_cast<QLabel*>(e->widget)->setText((e->style & SS_NOPREFIX) ? text : WithoutMnemonics(text));
            break;
        case ControlKind::PushButton: case ControlKind::CheckBox: case ControlKind::RadioButton: case ControlKind::Link:
            static_cast<QAbstractButton*>(e->widget)->setText(text);
            break;
        case ControlKind::GroupBox: static_cast<QGroupBox*>(e->widget)->setTitle(text); break;
        // Both edit forms are tried, since the kind alone does not say whether the edit is single-
        // or multi-line.
        case ControlKind::Edit:
            if (auto* line = dynamic_cast<QLineEdit*>(e->widget)) line->setText(text);
            if (auto* plain = dynamic_cast<QPlainTextEdit*>(e->widget)) plain->setPlainText(text);
            break;
        case ControlKind::ComboBox: {
            auto* combo = static_cast<QComboBox*>(e->widget);
            // A read-only combo box ignores text; its selection goes through SetComboSelection.
            if (combo->isEditable()) combo->setEditText(text);
            break;
        }
        default: break;
    }
}

QString DialogControls::ControlText(int id) const {
    const Entry* e = Find(id);
    if (!e) return {};
    switch (e->kind) {
        case ControlKind::Text: return static_cast<QLabel*>(e->widget)->text();
        case ControlKind::PushButton: case ControlKind::CheckBox: case ControlKind::RadioButton: case ControlKind::Link:
            return static_cast<QAbstractButton*>(e->widget)->text();
        case ControlKind::GroupBox: return static_cast<QGroupBox*>(e->widget)->title();
        case ControlKind::Edit:
            if (auto* line = dynamic_cast<QLineEdit*>(e->widget)) return line->text();
            if (auto* plain = dynamic_cast<QPlainTextEdit*>(e->widget)) return plain->toPlainText();
            return {};
        // The selected entry's text, or the typed text when the box is editable.
        case ControlKind::ComboBox: return static_cast<QComboBox*>(e->widget)->currentText();
        default: return {};
    }
}

void DialogControls::ShowControl(int id, bool show) {
    if (QWidget* w = Control(id)) w->setVisible(show);
}

void DialogControls::EnableControl(int id, bool enable) {
    if (QWidget* w = Control(id)) w->setEnabled(enable);
}

// Uses isHidden, so a control counts as shown when it is not hidden itself, even while its window
// is not on screen.
bool DialogControls::IsControlShown(int id) const {
    QWidget* w = Control(id);
    return w && !w->isHidden();
}

bool DialogControls::IsControlEnabled(int id) const {
    QWidget* w = Control(id);
    return w && w->isEnabled();
}

void DialogControls::SetProgress(int id, int position) {
    if (auto* bar = dynamic_cast<QProgressBar*>(Control(id))) {
        // Out-of-range positions are clamped, so 150 becomes 100 on the 0 to 100 range set at
        // creation.
        bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
    }
}

int DialogControls::Progress(int id) const {
    auto* bar = dynamic_cast<QProgressBar*>(Control(id));
    // A reset bar holds a value below its minimum, which is reported as the minimum.
    return bar ? std::max(bar->value(), bar->minimum()) : 0;
}

void DialogControls::SetComboEntries(int id, const std::vector<std::u16string>& entries) {
    auto* combo = dynamic_cast<QComboBox*>(Control(id));
    if (!combo) return;
    combo->clear();
    // Clears the old entries first, so the list holds exactly the given entries in order.
    for (const auto& entry : entries) combo->addItem(ToQ(entry));
    // Leaves nothing selected, so ComboSelection gives -1 until an entry is chosen.
    combo->setCurrentIndex(-1);
}

int DialogControls::ComboSelection(int id) const {
    auto* combo = dynamic_cast<QComboBox*>(Control(id));
    return combo ? combo->currentIndex() : -1;
}

void DialogControls::SetComboSelection(int id, int index) {
    auto* combo = dynamic_cast<QComboBox*>(Control(id));
    if (!combo) return;
    // An out-of-range index clears the selection instead.
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

int DialogControls::CheckState(int id) const {
    if (auto* check = dynamic_cast<QCheckBox*>(Control(id))) {
        switch (check->checkState()) {
            case Qt::Checked: return wizard::BST_CHECKED;
            // 2 is the indeterminate state, which SetCheckState accepts only for tristate boxes.
            case Qt::PartiallyChecked: return 2;
            default: return wizard::BST_UNCHECKED;
        }
    }
    // A radio button answers 1 or 0 in the same way a check box does.
    if (auto* radio = dynamic_cast<QRadioButton*>(Control(id))) return radio->isChecked() ? 1 : 0;
    return wizard::BST_UNCHECKED;
}

void DialogControls::SetCheckState(int id, int state) {
    if (auto* check = dynamic_cast<QCheckBox*>(Control(id))) {
        // Any state other than 1, or an accepted 2, unchecks the box.
        check->setCheckState(state == 1 ? Qt::Checked
                             : state == 2 && check->isTristate() ? Qt::PartiallyChecked : Qt::Unchecked);
    } else if (auto* radio = dynamic_cast<QRadioButton*>(Control(id))) {
        radio->setChecked(state == 1);
    }
}

// firstId may be any member of the group. The index is the position in the group's button list,
// and -1 means none is checked or the id has no group.
int DialogControls::RadioIndex(int firstId) const {
    const Entry* e = Find(firstId);
    if (!e || !e->group) return -1;
    const auto buttons = e->group->buttons();
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        if (buttons[i]->isChecked()) return static_cast<int>(i);
    }
    return -1;
}

void DialogControls::SetRadioIndex(int firstId, int index) {
    const Entry* e = Find(firstId);
    if (!e || !e->group) return;
    const auto buttons = e->group->buttons();
    if (index >= 0 && index < buttons.size()) {
        buttons[index]->setChecked(true);
        return;
    }
    // An exclusive group will not uncheck its last checked button, so exclusivity is lifted while
    // all buttons are cleared.
    e->group->setExclusive(false);
    for (QAbstractButton* b : buttons) b->setChecked(false);
    e->group->setExclusive(true);
}

void DialogControls::FocusControl(int id) {
    if (QWidget* w = Control(id)) w->setFocus(Qt::OtherFocusReason);
}

// Restyles an existing push button as a link, so Clicked opens its target. Other widget types keep
// their kind, and only the first entry with the id is changed.
void DialogControls::BindLink(int id) {
    for (Entry& e : entries_) {
        if (e.id != id) continue;
        if (auto* button = dynamic_cast<QPushButton*>(e.widget)) {
            StyleAsLink(button);
            e.kind = ControlKind::Link;
        }
        return;
    }
}

void DialogControls::SetLinkTarget(int id, const QString& fileName) {
    if (!Find(id)) return;
    // Targets are stored only for known ids; a file is opened only when the link is clicked.
    linkTargets_[id] = fileName;
}

QString DialogControls::LinkTarget(int id) const {
    const auto it = linkTargets_.find(id);
    return it == linkTargets_.end() ? QString() : it->second;
}

void DialogControls::SizeToContent(int id) {
    auto* button = dynamic_cast<QPushButton*>(Control(id));
    if (!button) return;
    const QFontMetrics metrics(button->font());
    // Sizes a push button to its text without mnemonics, plus 4 px of width and 2 px of height.
    const int width = metrics.horizontalAdvance(WithoutMnemonics(button->text())) + 4;
    button->resize(width, metrics.height() + 2);
}

void DialogControls::Clicked(int id) {
    const Entry* e = Find(id);
    if (e && e->kind == ControlKind::Link) {
        // Only a plain file name in the current directory is opened; without a target nothing is.
        const QString target = LinkTarget(id);
        // "readme.txt" opens from the current directory, while "docs/readme.txt", "..", or an
        // empty target opens nothing.
        const bool plainName = !target.isEmpty() && !target.contains(u'/') && !target.contains(u'\\') &&
                               target != QStringLiteral(".") && target != QStringLiteral("..");
        if (plainName) Opener()(QUrl::fromLocalFile(QDir::current().absoluteFilePath(target)));
    }
    // The command is forwarded whether or not a file was opened.
    OnCommand(id);
}

void DialogControls::SetTimer(int id, int periodMs) {
    // One timer per id, created on first use and parented to the window. Setting the same id again
    // restarts that timer with the new period.
    QTimer*& timer = timers_[id];
    if (!timer) {
        timer = new QTimer(window_);
        QObject::connect(timer, &QTimer::timeout, window_, [this, id] { OnTimer(id); });
    }
    // Periods below 1 ms are raised to 1.
    timer->start(std::max(1, periodMs));
}

void DialogControls::KillTimer(int id) {
    const auto it = timers_.find(id);
    // Stopping keeps the timer object, so TimerRunning then reports false and SetTimer can restart
    // it.
    if (it != timers_.end() && it->second) it->second->stop();
}

void DialogControls::KillAllTimers() {
    for (auto& [id, timer] : timers_) {
        // Stops every timer of this window but deletes none.
        if (timer) timer->stop();
    }
}

bool DialogControls::TimerRunning(int id) const {
    const auto it = timers_.find(id);
    return it != timers_.end() && it->second && it->second->isActive();
}

// Lists only the ids whose timers are active, in the map's order.
std::vector<int> DialogControls::RunningTimers() const {
    std::vector<int> ids;
    for (const auto& [id, timer] : timers_) {
        if (timer && timer->isActive()) ids.push_back(id);
    }
    return ids;
}

int DialogControls::MessageBox(int textId, int captionId, unsigned style, const std::vector<std::u16string>& args) {
    // The owner is the top-level window holding these controls. The object name box-<textId> lets
    // a box be found by its text id.
    QWidget* owner = window_ ? window_->window() : nullptr;
    return ShowMessageBox(owner, LoadText(textId, args), LoadText(captionId), style,
                          QStringLiteral("box-%1").arg(textId));
}

// true reads the controls into members and false writes members into controls, both through the
// derived class's DoDataExchange.
void DialogControls::UpdateData(bool saveAndValidate) {
    DataExchange dx{*this, saveAndValidate};
    DoDataExchange(dx);
}

}  // namespace hr5::ui
