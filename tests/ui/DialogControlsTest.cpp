/*
 * Checks how DialogControls turns a dialog template into Qt widgets and then drives them. It
 * covers the widget chosen for each class and style, positions in dialog units, visibility, focus
 * and radio groups. It also covers data exchange in both directions, plain texts, clamped
 * progress, links, timers and message boxes. The Window below builds its controls from a template
 * in its constructor and records each command and timer tick it is sent. Its DoDataExchange ties
 * three members to controls 10, 11 and 20 so that UpdateData can be checked.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QUrl>

#include "tests/ui/UiTestSupport.h"
#include "ui/AnimationWidget.h"
#include "ui/DialogControls.h"
#include "wizard/Ids.h"

namespace hr5::ui::test {
namespace {

using namespace hr5::wizard;

// WS_VISIBLE is added to every item's style, so a test that wants a hidden control must clear that
// bit afterwards. The class and title are always text here, never ordinals.
DialogItem Item(std::u16string cls, std::uint32_t style, int id, std::int16_t x, std::int16_t y, std::int16_t cx,
                std::int16_t cy, std::u16string title = {}) {
    DialogItem item;
    item.windowClass.kind = NameOrOrdinal::Kind::Text;
    item.windowClass.text = std::move(cls);
    item.style = style | WS_VISIBLE;
    item.id = static_cast<std::uint32_t>(id);
    item.x = x;
    item.y = y;
    item.cx = cx;
    item.cy = cy;
    item.title.kind = NameOrOrdinal::Kind::Text;
    item.title.text = std::move(title);
    return item;
}

// An extended template, 200 × 100 dialog units, with an 8-point font. The position test expects
// this face to fall back to an installed font.
DialogTemplate Dialog(std::vector<DialogItem> items) {
    DialogTemplate t;
    t.extended = true;
    t.cx = 200;
    t.cy = 100;
    t.hasFont = true;
    t.fontSize = 8;
    t.fontFace = u"MS Shell Dlg";
    t.items = std::move(items);
    return t;
}

class Window : public QWidget, public DialogControls {
public:
    // BuildControls runs in the constructor, so a test can query controls as soon as the Window
    // exists.
    explicit Window(const DialogTemplate& t) { BuildControls(this, t, nullptr); }
    std::vector<int> commands;
    std::vector<int> ticks;
    QString text;
    int check = 0;
    int radio = 0;

protected:
    void OnCommand(int id) override { commands.push_back(id); }
    void OnTimer(int id) override { ticks.push_back(id); }
    // Binds edit 10 to text and check box 11 to check. Radio stands for the index within the group
    // whose first radio is 20.
    void DoDataExchange(DataExchange& dx) override {
        DDX_Text(dx, 10, text);
        DDX_Check(dx, 11, check);
        DDX_Radio(dx, 20, radio);
    }
};

TEST(DialogControls, ItemsBecomeTheWidgetsTheirClassAndStyleName) {
    struct Case {
        std::u16string cls;
        std::uint32_t style;
        ControlKind kind;
        const char* widget;
    };
    // Class names match without regard to case, and the kind follows the style's low bits. For
    // buttons, 0 and 1 give push buttons, 3 a check box, 9 a radio and 7 a group box. For statics,
    // 0 and 2 give text, 3 and 0xE pictures, 7 and 0x12 frames. Unknown or empty classes become
    // placeholder widgets.
    const std::vector<Case> cases = {
        {u"Button", 0x0, ControlKind::PushButton, "QPushButton"},
        {u"BUTTON", 0x1, ControlKind::PushButton, "QPushButton"},
        {u"Button", 0x3, ControlKind::CheckBox, "QCheckBox"},
        {u"Button", 0x9, ControlKind::RadioButton, "QRadioButton"},
        {u"Button", 0x7, ControlKind::GroupBox, "QGroupBox"},
        {u"Static", 0x0, ControlKind::Text, "QLabel"},
        {u"Static", 0x2, ControlKind::Text, "QLabel"},
        {u"Static", 0x3, ControlKind::Picture, "QLabel"},
        {u"Static", 0xE, ControlKind::Picture, "QLabel"},
        {u"Static", 0x12, ControlKind::Frame, "QFrame"},
        {u"Static", 0x7, ControlKind::Frame, "QFrame"},
        {u"ComboBox", 0x3, ControlKind::ComboBox, "QComboBox"},
        {u"Edit", 0x0, ControlKind::Edit, "QLineEdit"},
        {u"msctls_progress32", 0x0, ControlKind::Progress, "QProgressBar"},
        {u"SysAnimate32", 0x1, ControlKind::Animation, "QWidget"},
        {u"MfcLink", 0x0, ControlKind::Link, "QPushButton"},
        {u"RichEdit50W", 0x0, ControlKind::Placeholder, "QWidget"},
        {u"", 0x0, ControlKind::Placeholder, "QWidget"},
    };
    for (const Case& c : cases) {
        Window w(Dialog({Item(c.cls, c.style, 100, 1, 1, 50, 12, u"x")}));
        ASSERT_TRUE(w.HasControl(100));
        EXPECT_EQ(w.Kind(100), c.kind) << QString::fromStdU16String(c.cls).toStdString() << " " << c.style;
        EXPECT_TRUE(w.Control(100)->inherits(c.widget)) << w.Control(100)->metaObject()->className();
    }
    // Atoms of the short form name the same classes.
    DialogItem atom = Item(u"", 0x3, 100, 1, 1, 50, 12, u"x");
    // Ordinal 0x80 is the short-form atom of the button class. With style 3 it must give the same
    // check box as the class name does.
    atom.windowClass = {NameOrOrdinal::Kind::Ordinal, 0x80, {}};
    Window w(Dialog({atom}));
    EXPECT_EQ(w.Kind(100), ControlKind::CheckBox);
}

TEST(DialogControls, PositionsAreDialogUnitsOfTheTemplateFont) {
    Window w(Dialog({Item(u"Button", 0, 1, 10, 20, 40, 14, u"OK")}));
    const DialogUnits u = w.Units();
    EXPECT_GT(u.baseX, 2);
    EXPECT_GT(u.baseY, 8);
    EXPECT_EQ(w.Control(1)->geometry(), QRect(u.X(10), u.Y(20), u.X(40), u.Y(14)));
    // A dialog unit is a quarter of baseX across and an eighth of baseY down. So X(4) equals
    // baseX, and the 200 × 100 template sets the window size.
    EXPECT_EQ(u.X(4), u.baseX);
    EXPECT_EQ(u.Y(8), u.baseY);
    EXPECT_EQ(w.size(), QSize(u.X(200), u.Y(100)));
    // An unknown face falls back to an installed one at the template's point size (8 pt at 96 dpi).
    EXPECT_EQ(w.font().pixelSize(), 11);
}

TEST(DialogControls, VisibleDisabledAndTabStopStylesAreHonoured) {
    DialogItem hidden = Item(u"Button", 0, 1, 0, 0, 10, 10, u"a");
    // Clearing the bit that Item added is the way to get a hidden item.
    hidden.style &= ~WS_VISIBLE;
    DialogItem disabled = Item(u"Button", WS_DISABLED | WS_TABSTOP, 2, 0, 0, 10, 10, u"b");
    Window w(Dialog({hidden, disabled, Item(u"Button", 0, 3, 0, 0, 10, 10, u"c")}));
    EXPECT_FALSE(w.IsControlShown(1));
    EXPECT_TRUE(w.IsControlShown(2));
    EXPECT_FALSE(w.IsControlEnabled(2));
    // WS_TABSTOP gives Tab focus (StrongFocus). Without it the control still takes focus when
    // clicked.
    EXPECT_EQ(w.Control(2)->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(w.Control(3)->focusPolicy(), Qt::ClickFocus);
}

TEST(DialogControls, RadioGroupsFollowTheGroupStyle) {
    Window w(Dialog({
        Item(u"Button", 0x9 | WS_GROUP, 20, 0, 0, 50, 10, u"a"),
        Item(u"Button", 0x9, 21, 0, 10, 50, 10, u"b"),
        Item(u"Button", 0x9 | WS_GROUP, 30, 0, 20, 50, 10, u"c"),
        Item(u"Button", 0x9, 31, 0, 30, 50, 10, u"d"),
    }));
    w.show();
    // A group is addressed by the id of its first radio. A fresh group has nothing checked, so its
    // index is -1.
    EXPECT_EQ(w.RadioIndex(20), -1);
    w.SetRadioIndex(20, 1);
    w.SetRadioIndex(30, 0);
    EXPECT_EQ(w.RadioIndex(20), 1);
    EXPECT_EQ(w.RadioIndex(30), 0);
    // Clicking the first radio of group 20 selects index 0 there and sends command 20 once. Group
    // 30, which starts at the next WS_GROUP item, keeps its selection.
    QTest::mouseClick(w.Control(20), Qt::LeftButton);
    EXPECT_EQ(w.RadioIndex(20), 0);
    EXPECT_EQ(w.RadioIndex(30), 0) << "the second group is untouched";
    EXPECT_EQ(w.commands, (std::vector<int>{20}));
    // Index -1 unchecks every radio of the group.
    w.SetRadioIndex(20, -1);
    EXPECT_EQ(w.RadioIndex(20), -1);
}

TEST(DialogControls, UpdateDataExchangesBothWays) {
    Window w(Dialog({
        Item(u"Edit", 0, 10, 0, 0, 50, 12),
        Item(u"Button", 0x3, 11, 0, 14, 50, 10, u"check"),
        Item(u"Button", 0x9 | WS_GROUP, 20, 0, 28, 50, 10, u"a"),
        Item(u"Button", 0x9, 21, 0, 40, 50, 10, u"b"),
    }));
    w.text = QStringLiteral("hello");
    w.check = 1;
    w.radio = 1;
    // false copies the members into the controls. true, below, reads the controls back into the
    // members.
    w.UpdateData(false);
    EXPECT_EQ(w.ControlText(10), QStringLiteral("hello"));
    EXPECT_EQ(w.CheckState(11), BST_CHECKED);
    EXPECT_EQ(w.RadioIndex(20), 1);
    w.SetControlText(10, QStringLiteral("typed"));
    w.SetCheckState(11, BST_UNCHECKED);
    w.SetRadioIndex(20, 0);
    w.UpdateData(true);
    EXPECT_EQ(w.text, QStringLiteral("typed"));
    EXPECT_EQ(w.check, 0);
    EXPECT_EQ(w.radio, 0);
}

TEST(DialogControls, TextsFromLibrariesAndDevicesArePlain) {
    Window w(Dialog({Item(u"Static", 0, 1, 0, 0, 100, 10), Item(u"Static", 0x80, 2, 0, 12, 100, 10),
                     Item(u"ComboBox", 0x3, 3, 0, 24, 100, 50)}));
    // A single & marks a mnemonic and disappears, and && becomes one &. Markup stays literal
    // because the label is plain text. So "&Port && more" shows as "Port & more".
    w.SetControlText(1, QStringLiteral("<b>bold</b> <img src=x> &Port && more"));
    const auto* label = static_cast<QLabel*>(w.Control(1));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QStringLiteral("<b>bold</b> <img src=x> Port & more"));
    w.SetControlText(2, QStringLiteral("a&b"));
    EXPECT_EQ(w.ControlText(2), QStringLiteral("a&b")) << "SS_NOPREFIX keeps the ampersand";
    // Combo entries, such as device names, keep their markup and ampersands unchanged.
    w.SetComboEntries(3, {u"<i>ZEL PLC</i> (ttyACM0)"});
    w.SetComboSelection(3, 0);
    EXPECT_EQ(w.ControlText(3), QStringLiteral("<i>ZEL PLC</i> (ttyACM0)"));
    QWidget tip;
    // The tooltip text is HTML-escaped and wrapped in <qt>, so the raw tags are shown rather than
    // rendered.
    SetPlainToolTip(&tip, QStringLiteral("<b>x</b>"));
    EXPECT_EQ(tip.toolTip(), QStringLiteral("<qt>&lt;b&gt;x&lt;/b&gt;</qt>"));
}

TEST(DialogControls, ProgressIsClampedToTheBarsRange) {
    Window w(Dialog({Item(u"msctls_progress32", 0, 5, 0, 0, 100, 10)}));
    EXPECT_EQ(w.Progress(5), 0);
    // The bar starts at 0. Values above 100 become 100, and values below 0 become 0.
    for (const auto& [set, got] : std::vector<std::pair<int, int>>{{40, 40}, {110, 100}, {-3, 0}, {100, 100}}) {
        w.SetProgress(5, set);
        EXPECT_EQ(w.Progress(5), got) << set;
    }
}

TEST(DialogControls, LinksOpenOnlyTheirFileNameInTheCurrentDirectory) {
    std::vector<QUrl> opened;
    // The opener is process-wide. It is replaced here to record URLs instead of opening them, and
    // reset to empty at the end.
    SetLinkOpener([&](const QUrl& url) { opened.push_back(url); });
    Window w(Dialog({Item(u"Button", 0, 7, 0, 0, 100, 10, u"Manual")}));
    // BindLink turns the plain button 7 into a link control.
    w.BindLink(7);
    w.show();
    EXPECT_EQ(w.Kind(7), ControlKind::Link);
    QTest::mouseClick(w.Control(7), Qt::LeftButton);
    EXPECT_TRUE(opened.empty()) << "no target, nothing opened";
    // Parent steps, absolute paths, backslashes and a bare ".." are all refused, so only a plain
    // file name can be opened.
    for (const char* bad : {"../x.pdf", "/etc/passwd", "a\\b.pdf", ".."}) {
        w.SetLinkTarget(7, QString::fromLatin1(bad));
        QTest::mouseClick(w.Control(7), Qt::LeftButton);
    }
    EXPECT_TRUE(opened.empty());
    w.SetLinkTarget(7, QStringLiteral("Hr5Cpu_V4_Manual_en.pdf"));
    QTest::mouseClick(w.Control(7), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    // The plain name is resolved against the current directory and opened as a local-file URL.
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QDir::current().absoluteFilePath(QStringLiteral("Hr5Cpu_V4_Manual_en.pdf"))));
    // One click without a target, four refused and one opened make six, and each still arrives as
    // command 7.
    EXPECT_EQ(w.commands.size(), 6u) << "every click still reaches the page";
    SetLinkOpener({});
}

TEST(DialogControls, TimersTickByIdUntilKilled) {
    Window w(Dialog({}));
    // Timers 3 and 4 both tick every 5 ms. The wait allows up to 5 s for at least two ticks of
    // each.
    w.SetTimer(3, 5);
    w.SetTimer(4, 5);
    QTRY_VERIFY_WITH_TIMEOUT(std::count(w.ticks.begin(), w.ticks.end(), 3) >= 2 &&
                                 std::count(w.ticks.begin(), w.ticks.end(), 4) >= 2, 5000);
    w.KillTimer(3);
    EXPECT_FALSE(w.TimerRunning(3));
    // After KillTimer(3), only timer 4 remains.
    EXPECT_EQ(w.RunningTimers(), (std::vector<int>{4}));
    w.KillAllTimers();
    EXPECT_TRUE(w.RunningTimers().empty());
}

TEST(DialogControls, MessageBoxStylesGiveIconsButtonsAndAnswers) {
    using B = QMessageBox::StandardButton;
    struct Case {
        unsigned style;
        B press;
        int answer;
        QMessageBox::Icon icon;
    };
    // The low nibble chooses the buttons: 0 is OK, 1 is OK and Cancel, 4 is Yes and No, and 5 is
    // Retry and Cancel. 0x30 gives the warning icon and 0x40 the information icon. The pressed
    // button comes back as the matching ID value.
    const std::vector<Case> cases = {
        {0x30, B::Ok, IDOK, QMessageBox::Warning},
        {0x40, B::Ok, IDOK, QMessageBox::Information},
        {0x41, B::Ok, IDOK, QMessageBox::Information},
        {0x41, B::Cancel, IDCANCEL, QMessageBox::Information},
        {0x44, B::Yes, IDYES, QMessageBox::Information},
        {0x44, B::No, IDNO, QMessageBox::Information},
        {0x34, B::No, IDNO, QMessageBox::Warning},
        {0x35, B::Retry, IDRETRY, QMessageBox::Warning},
        {0x35, B::Cancel, IDCANCEL, QMessageBox::Warning},
    };
    for (const Case& c : cases) {
        // A fresh answerer for each case, so its icons and texts hold only this box. It is told to
        // press c.press.
        BoxAnswerer answerer;
        answerer.Answer(1, c.press);
        EXPECT_EQ(ShowMessageBox(nullptr, QStringLiteral("<b>text</b>"), QStringLiteral("caption"), c.style,
                                 QStringLiteral("box-1")),
                  c.answer)
            << std::hex << c.style;
        ASSERT_EQ(answerer.icons.size(), 1u);
        EXPECT_EQ(answerer.icons[0], c.icon);
        // The text reaches the box unchanged, with its markup kept.
        EXPECT_EQ(answerer.texts[0], QStringLiteral("<b>text</b>"));
    }
    // The first button is the default, as with the system's boxes.
    BoxAnswerer answerer;
    // This answerer has no answer set, so it takes the default, which for Yes and No is Yes.
    EXPECT_EQ(ShowMessageBox(nullptr, QStringLiteral("q"), QString(), 0x34, QStringLiteral("box-2")), IDYES);
}

}  // namespace
}  // namespace hr5::ui::test
