/*
 * Hosts the wizard frame. The constructor loads the language library, builds the frame template's
 * controls and colours the step labels. DoModal then runs OnInitDialog, which starts the wizard
 * logic, and only then enters the modal loop. Every frame or page click and timer tick goes to the
 * logic together with the window it came from. The logic drives the screen back through the
 * OperatorInterface methods, which route by window id to the frame or to one of the five page
 * windows. EndWizard stops every timer once and keeps the result that DoModal returns.
 */
#include "ui/BaseDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <cmath>

#include "ui/LibraryImages.h"
#include "wizard/StartUp.h"

namespace hr5::ui {

using namespace hr5::wizard;

namespace {
// The order matters. Index i is the slot in pages_ and also the step label ID_STEP_LABEL_FIRST +
// i. The typed page accessors below depend on it: slot 0 is the pre-setup page and slot 4 the
// finish page.
constexpr std::array<int, 5> kPageIds{PAGE_PRESETUP, PAGE_CONNECT, PAGE_MODECHK, PAGE_VERUP, PAGE_FINISH};
// These are the frame buttons whose default mark SetDefaultButton clears before it marks the new
// default.
constexpr std::array<int, 5> kFrameButtons{ID_NEXT, ID_BACK, ID_RESTART, IDCANCEL, IDOK};
}  // namespace

// Delegates with default-constructed Options.
CBaseDlg::CBaseDlg(LanguageIndex languageIndex, QWidget* parent) : CBaseDlg(languageIndex, parent, Options{}) {}

CBaseDlg::CBaseDlg(LanguageIndex languageIndex, QWidget* parent, Options options)
    : QDialog(parent), options_(std::move(options)) {
    // Copied into the public field so the scale can still be changed after construction;
    // StartTimer reads this field, not options_.
    timeScale = options_.timeScale;
    // The logic exists before anything can fail, so Logic() and the error path below always have a
    // wizard to report to.
    wizard_ = std::make_unique<Wizard>(*this, languageIndex, FirmwareImages{}, options_.findPorts);
    // Attached before the logic is started or any command reaches it.
    recorder_.Attach(*wizard_);

    auto loaded = LoadWizardLanguage(languageIndex, options_.libraryDirectory ? options_.libraryDirectory
                                                                             : ExeDirectory());
    // On a failed load created_ stays false, so DoModal returns -1 without showing the frame.
    // ShowResourceMessage then shows a literal message with no owner.
    if (!loaded.library) {
        ShowResourceMessage(loaded.message);
        if (!loaded.detail.empty()) wizard_->notice(loaded.detail);
        return;
    }
    library_ = std::move(loaded.library);
    const auto frameTemplate = library_->Dialog(kFrameWindow);
    if (!frameTemplate) return;  // the modal run fails at once, as with a missing template
    // Builds the template's controls onto this dialog, with the library supplying their icons and
    // bitmaps; TemplateSize below is only known after this.
    BuildControls(this, *frameTemplate, &*library_);
    setFixedSize(TemplateSize());
    // The 16-pixel refresh icon, exposed through RefreshIcon().
    refreshIcon_ = IconPixmap(library_->IconFile(ID_REFRESH_ICON), 16);
    // The first image of the step bitmap's image list, placed in each of the four step pictures
    // below.
    stepImage_ = ImageListImage(library_->BitmapFile(ID_STEP_BITMAP), 0);
    // Statics before the first step label stop painting their own background, so the frame shows
    // through. The step labels are left out because Redraw fills them.
    for (int id = ID_STATIC_FIRST; id < ID_STEP_LABEL_FIRST; ++id) {
        if (QWidget* w = Control(id)) w->setAutoFillBackground(false);
    }
    // Only controls that were built as QLabel get the image; a missing control or one of another
    // type is skipped.
    for (int id = ID_PICTURE_FIRST; id < ID_PICTURE_FIRST + 4; ++id) {
        if (auto* picture = dynamic_cast<QLabel*>(Control(id))) {
            picture->setAlignment(Qt::AlignCenter);  // left = (width - 16) / 2, top likewise
            picture->setPixmap(stepImage_);
        }
    }
    // Set only once the template is built, so DoModal and OnInitDialog refuse to run a partly
    // built frame.
    created_ = true;
    // Colours the step labels for the page the logic reports as current.
    Redraw();
}

// pages_ holds owning raw pointers; each one is deleted and then cleared.
CBaseDlg::~CBaseDlg() {
    // Page windows go first: their timers call back into the logic.
    for (CDialogBase*& page : pages_) {
        delete page;
        page = nullptr;
    }
}

// After the run has ended this reports false. An uncreated frame is marked ended with result -1,
// so DoModal returns -1. Otherwise the logic starts with the chosen firmware and library directory
// and reports resource problems through ShowResourceMessage.
bool CBaseDlg::OnInitDialog() {
    if (ended_) return false;
    if (!created_) {
        ended_ = true;
        endResult_ = -1;
        return false;
    }
    return wizard_->Start(options_.firmware, options_.libraryDirectory,
                          [this](const ResourceMessage& message) { ShowResourceMessage(message); });
}

int CBaseDlg::DoModal() {
    if (!created_) return -1;
    if (!OnInitDialog()) return endResult_;
    // The loop ends through EndWizard's done(), and endResult_ is reported rather than the value
    // exec returns.
    exec();
    return endResult_;
}

// Literal text is shown as it is, with the application name as caption. A message that carries a
// text id is loaded from the library, and a zero id shows nothing. A zero style falls back to OK
// with the exclamation icon.
void CBaseDlg::ShowResourceMessage(const ResourceMessage& message) {
    if (message.IsLiteral()) {
        ShowMessageBox(created_ ? this : nullptr, ToQ(message.literalText), QString(), MB_OK);
        return;
    }
    if (message.textId == 0) return;
    DialogControls::MessageBox(static_cast<int>(message.textId), static_cast<int>(message.captionId),
                               message.style ? message.style : MB_OK | MB_ICONEXCLAMATION);
}

// Finds the slot for a page id through kPageIds. An unknown id, or a page that is not yet created,
// gives nullptr.
CDialogBase* CBaseDlg::Page(int page) const {
    for (std::size_t i = 0; i < kPageIds.size(); ++i) {
        if (kPageIds[i] == page) return pages_[i];
    }
    return nullptr;
}

// These casts are unchecked. Each is valid because CreatePages puts the matching type in each
// slot. Each returns null before CreatePages runs, and for any page whose creation failed.
CPreSetupDlg* CBaseDlg::preSetupPage() const { return static_cast<CPreSetupDlg*>(pages_[0]); }
CConnectDlg* CBaseDlg::connectPage() const { return static_cast<CConnectDlg*>(pages_[1]); }
CModeChkDlg* CBaseDlg::modeChkPage() const { return static_cast<CModeChkDlg*>(pages_[2]); }
CVerupDlg* CBaseDlg::verupPage() const { return static_cast<CVerupDlg*>(pages_[3]); }
CFinishDlg* CBaseDlg::finishPage() const { return static_cast<CFinishDlg*>(pages_[4]); }

QPushButton* CBaseDlg::Button(int id) const { return dynamic_cast<QPushButton*>(Control(id)); }

// kFrameWindow means the frame itself; any other id is looked up as a page.
DialogControls* CBaseDlg::WindowOf(int window) const {
    if (window == kFrameWindow) return const_cast<CBaseDlg*>(this);
    return Page(window);
}

// A label that is not one of the five step labels gets the button colour, and so does a step that
// is not the current page. The current step gets the highlight, and the finish step has its own
// colour. For example, ID_STEP_LABEL_FIRST + 2 is highlighted while the mode check page is
// current.
QColor CBaseDlg::StepLabelColor(int labelId) const {
    const int index = labelId - ID_STEP_LABEL_FIRST;
    if (index < 0 || index >= 5) return palette().color(QPalette::Button);
    if (wizard_->currentPage() != kPageIds[static_cast<std::size_t>(index)]) return palette().color(QPalette::Button);
    return kPageIds[static_cast<std::size_t>(index)] == PAGE_FINISH ? kFinishStepColor : kCurrentStepColor;
}

// --- commands, ticks, closing ---

void CBaseDlg::OnCommand(int id) {
    // The recorder sees the command before the logic acts on it.
    recorder_.BeforeFrameCommand(id);
    wizard_->OnCommand(kFrameWindow, id);
}

void CBaseDlg::OnTimer(int id) { wizard_->OnTimer(kFrameWindow, id); }

void CBaseDlg::PageCommand(int page, int id) { wizard_->OnCommand(page, id); }

void CBaseDlg::PageTimer(int page, int timerId) { wizard_->OnTimer(page, timerId); }

bool CBaseDlg::CancelAllowed() const {
    // Escape and Close act only while Cancel does; never under the second image's message pump.
    if (ended_ || wizard_->verupPage.transferring) return false;
    // Cancel counts only when the button exists and is enabled.
    const QPushButton* cancel = Button(IDCANCEL);
    return cancel && cancel->isEnabled();
}

// Escape arrives here. Instead of closing, it becomes a Cancel command for the logic to decide on,
// so the dialog stays open unless the logic ends the run.
void CBaseDlg::reject() {
    if (CancelAllowed()) wizard_->OnCommand(kFrameWindow, IDCANCEL);
}

// Once the run has ended, closing proceeds normally. Before that the close is always refused, and
// it becomes a Cancel command when Close is enabled and Cancel is allowed.
void CBaseDlg::closeEvent(QCloseEvent* event) {
    if (ended_) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    if (closeEnabled_ && CancelAllowed()) wizard_->OnCommand(kFrameWindow, IDCANCEL);
}

// --- OperatorInterface ---

int CBaseDlg::MessageBox(int window, int textId, int captionId, unsigned style,
                         const std::vector<std::u16string>& args) {
    // Uses the frame as owner when the page window does not exist.
    DialogControls* owner = WindowOf(window);
    if (!owner) owner = this;
    return owner->MessageBox(textId, captionId, style, args);
}

// A library string, formatted with the arguments; it is empty without a library or when the id is
// not positive.
std::u16string CBaseDlg::Text(int id, const std::vector<std::u16string>& args) { return ToU16(LoadText(id, args)); }

void CBaseDlg::SetText(int window, int id, const std::u16string& text) {
    if (DialogControls* w = WindowOf(window)) w->SetControlText(id, ToQ(text));
}

void CBaseDlg::ShowControl(int window, int id, bool show) {
    if (DialogControls* w = WindowOf(window)) w->ShowControl(id, show);
}

void CBaseDlg::EnableControl(int window, int id, bool enable) {
    if (DialogControls* w = WindowOf(window)) w->EnableControl(id, enable);
}

void CBaseDlg::SetProgress(int window, int id, int position) {
    if (DialogControls* w = WindowOf(window)) w->SetProgress(id, position);
}

void CBaseDlg::SetComboEntries(int window, int id, const std::vector<std::u16string>& entries) {
    if (DialogControls* w = WindowOf(window)) w->SetComboEntries(id, entries);
}

// Gives -1 when the window is missing, the same value as no selection.
int CBaseDlg::ComboSelection(int window, int id) {
    DialogControls* w = WindowOf(window);
    return w ? w->ComboSelection(id) : -1;
}

void CBaseDlg::SetComboSelection(int window, int id, int index) {
    if (DialogControls* w = WindowOf(window)) w->SetComboSelection(id, index);
}

// A missing window reads as unchecked.
int CBaseDlg::CheckState(int window, int id) {
    DialogControls* w = WindowOf(window);
    return w ? w->CheckState(id) : BST_UNCHECKED;
}

void CBaseDlg::SetCheckState(int window, int id, int state) {
    if (DialogControls* w = WindowOf(window)) w->SetCheckState(id, state);
}

int CBaseDlg::RadioIndex(int window, int firstId) {
    DialogControls* w = WindowOf(window);
    return w ? w->RadioIndex(firstId) : -1;
}

void CBaseDlg::SetRadioIndex(int window, int firstId, int index) {
    if (DialogControls* w = WindowOf(window)) w->SetRadioIndex(firstId, index);
}

void CBaseDlg::Focus(int window, int id) {
    if (DialogControls* w = WindowOf(window)) w->FocusControl(id);
}

// The period is scaled by timeScale and rounded: 500 ms at a scale of 0.1 runs every 50 ms, and
// SetTimer raises anything below 1 ms to 1. No timer starts after the run has ended.
void CBaseDlg::StartTimer(int window, int timerId, int periodMs) {
    DialogControls* w = WindowOf(window);
    if (!w || ended_) return;
    w->SetTimer(timerId, static_cast<int>(std::lround(periodMs * timeScale)));
}

void CBaseDlg::StopTimer(int window, int timerId) {
    if (DialogControls* w = WindowOf(window)) w->KillTimer(timerId);
}

bool CBaseDlg::CreatePages() {
    // Fresh page windows: the old ones go with their timers.
    for (CDialogBase*& page : pages_) {
        delete page;
        page = nullptr;
    }
    // Every page is tried even after a failure, so each slot ends up holding either a page or
    // nullptr.
    int failures = 0;
    for (std::size_t i = 0; i < kPageIds.size(); ++i) {
        CDialogBase* page = nullptr;
        switch (kPageIds[i]) {
            case PAGE_PRESETUP: page = new CPreSetupDlg(*this); break;
            case PAGE_CONNECT: page = new CConnectDlg(*this); break;
            case PAGE_MODECHK: page = new CModeChkDlg(*this); break;
            case PAGE_VERUP: page = new CVerupDlg(*this); break;
            default: page = new CFinishDlg(*this); break;
        }
        // Without a library no page can be built, so every page counts as a failure.
        if (!library_ || !page->Create(*library_)) {
            delete page;
            page = nullptr;
            ++failures;
        }
        pages_[i] = page;
    }
    // One message per failed page: the logic shows the last one when it ends the run.
    for (int i = 1; i < failures; ++i) {
        // Starting at 1 shows one box fewer than there are failures. With three failed pages, two
        // boxes appear here and the logic shows the third.
        DialogControls::MessageBox(kPageCreationFailed.text, kPageCreationFailed.caption, kPageCreationFailed.style);
    }
    // On any failure, the pages that were built stay in their slots without being moved or hidden.
    if (failures > 0) return false;

    // Pages lie 7 pixels right of the first step label, aligned with its top.
    QPoint origin(0, 0);
    // A label at x 10 that is 80 wide puts the pages at x 97, level with its top. Without that
    // label the pages sit at the origin.
    if (QWidget* label = Control(ID_STEP_LABEL_FIRST)) origin = QPoint(label->x() + label->width() + 7, label->y());
    for (CDialogBase* page : pages_) {
        page->move(origin);
        // Pages start hidden; ShowPage makes them visible.
        page->hide();
    }
    return true;
}

// Visibility is set before the page's OnShowWindow hook runs, so the hook sees the new state; an
// unknown page id does nothing.
void CBaseDlg::ShowPage(int page, bool show) {
    CDialogBase* p = Page(page);
    if (!p) return;
    p->setVisible(show);
    p->OnShowWindow(show);
}

// closeEvent consults this flag; Escape, which goes through reject, does not.
void CBaseDlg::EnableClose(bool enable) { closeEnabled_ = enable; }

// Clears the default mark on all frame buttons first, so only the given button is the default
// afterwards; an unknown id leaves no default.
void CBaseDlg::SetDefaultButton(int id) {
    for (int button : kFrameButtons) {
        if (QPushButton* b = Button(button)) b->setDefault(false);
    }
    if (QPushButton* b = Button(id)) b->setDefault(true);
}

void CBaseDlg::Redraw() {
    // Each step label fills its background with the colour that StepLabelColor picks for the
    // current page.
    for (int id = ID_STEP_LABEL_FIRST; id < ID_STEP_LABEL_FIRST + 5; ++id) {
        QWidget* label = Control(id);
        if (!label) continue;
        QPalette p = label->palette();
        p.setColor(QPalette::Window, StepLabelColor(id));
        label->setPalette(p);
        label->setAutoFillBackground(true);
    }
    update();
}

// Runs only once, and later calls are ignored. The recorder is closed and all frame and page
// timers are stopped before done(), so no further tick is delivered to the logic. The result is
// kept for DoModal.
void CBaseDlg::EndWizard(int result) {
    if (ended_) return;
    ended_ = true;
    endResult_ = result;
    recorder_.Close();
    KillAllTimers();
    for (CDialogBase* page : pages_) {
        if (page) page->KillAllTimers();
    }
    done(result);
}

// Handles all pending events without going back to the modal loop, so commands and timer ticks can
// run inside the caller.
void CBaseDlg::PumpMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void CBaseDlg::SetLinkTarget(int window, int id, const std::u16string& fileName) {
    if (DialogControls* w = WindowOf(window)) w->SetLinkTarget(id, ToQ(fileName));
}

}  // namespace hr5::ui
