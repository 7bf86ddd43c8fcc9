/*
 * Page windows are hidden children of the frame, each built from the language library's dialog
 * template that matches its page id. Create builds the controls first and then calls OnInitDialog,
 * so the subclasses' set-up can find controls by id. Every timer tick and command is passed to the
 * frame, tagged with the page's template id, for the wizard logic to handle. The subclasses add
 * the page-specific parts: link buttons, the refresh icon and tooltip, the looping animation, and
 * the fields that DoDataExchange moves to and from controls.
 */
#include "ui/Pages.h"

#include <QIcon>
#include <QPushButton>

#include "ui/AnimationWidget.h"
#include "ui/BaseDlg.h"
#include "wizard/Ids.h"

namespace hr5::ui {

using namespace hr5::wizard;

CDialogBase::CDialogBase(int templateId, CBaseDlg& frame) : QWidget(&frame), frame_(frame), templateId_(templateId) {
    // The page stays hidden until the frame shows it.
    hide();
}

bool CDialogBase::Create(const LanguageLibrary& library) {
    const auto dialog = library.Dialog(static_cast<std::uint32_t>(templateId_));
    // With no template for this id, the page is left without controls.
    if (!dialog) return false;
    BuildControls(this, *dialog, &library);
    OnInitDialog();
    return true;
}

// The template id tells the logic which page the tick belongs to.
void CDialogBase::OnTimer(int id) { frame_.PageTimer(templateId_, id); }

void CDialogBase::OnCommand(int id) { frame_.PageCommand(templateId_, id); }

CPreSetupDlg::CPreSetupDlg(CBaseDlg& frame) : CDialogBase(PAGE_PRESETUP, frame) {}

void CPreSetupDlg::OnInitDialog() {
    // The manual buttons act as links; the logic sets their targets.
    for (int id : {ID_MANUAL_LINK1, ID_MANUAL_LINK2, ID_MANUAL_LINK3}) {
        // Each link is bound before it is sized, so its final text decides its width.
        BindLink(id);
        SizeToContent(id);
    }
}

void CPreSetupDlg::DoDataExchange(DataExchange& dx) {
    DDX_Text(dx, ID_V4_VERSION, v4VersionText);
    DDX_Text(dx, ID_LC_VERSION, lcVersionText);
}

CConnectDlg::CConnectDlg(CBaseDlg& frame) : CDialogBase(PAGE_CONNECT, frame) {}

void CConnectDlg::OnInitDialog() {
    if (auto* refresh = dynamic_cast<QPushButton*>(Control(ID_REFRESH))) {
        // The text is replaced only when the frame has an icon; otherwise the button keeps its
        // label.
        if (!frame_.RefreshIcon().isNull()) {
            refresh->setIcon(QIcon(frame_.RefreshIcon()));
            refresh->setIconSize(QSize(16, 16));
            refresh->setText(QString());
        }
        // The tooltip is set whether or not the icon replaced the text.
        SetPlainToolTip(refresh, LoadText(20002));
    }
    // This stays null when the control is missing or has another type; OnShowWindow then does
    // nothing.
    animation = dynamic_cast<AnimationWidget*>(Control(ID_ANIMATION));
    if (animation && Library()) {
        if (const auto clip = Library()->Animation(ID_ANIMATION_CLIP)) animation->Open(*clip);
    }
}

void CConnectDlg::OnShowWindow(bool show) {
    if (!animation) return;
    if (show) {
        animation->Play();
    } else {
        animation->Stop();
    }
}

// Maps the radio group that starts at this id to the index held in routeChoice.
void CConnectDlg::DoDataExchange(DataExchange& dx) { DDX_Radio(dx, ID_MODE_CHECK_RADIO, routeChoice); }

CModeChkDlg::CModeChkDlg(CBaseDlg& frame) : CDialogBase(PAGE_MODECHK, frame) {}

void CModeChkDlg::OnInitDialog() {
    animation = dynamic_cast<AnimationWidget*>(Control(ID_ANIMATION));
    if (animation && Library()) {
        if (const auto clip = Library()->Animation(ID_ANIMATION_CLIP)) animation->Open(*clip);
    }
}

void CModeChkDlg::OnShowWindow(bool show) {
    if (!animation) return;
    if (show) {
        animation->Play();
    } else {
        animation->Stop();
    }
}

CVerupDlg::CVerupDlg(CBaseDlg& frame) : CDialogBase(PAGE_VERUP, frame) {}

void CVerupDlg::DoDataExchange(DataExchange& dx) {
    DDX_Text(dx, ID_MODEL_TEXT, modelText);
    DDX_Text(dx, ID_NOTE_TEXT, noteText);
    DDX_Text(dx, ID_VERSION_LINE, versionLine);
    DDX_Text(dx, ID_STATUS_LINE, statusLine);
}

CFinishDlg::CFinishDlg(CBaseDlg& frame) : CDialogBase(PAGE_FINISH, frame) {}

void CFinishDlg::DoDataExchange(DataExchange& dx) {
    DDX_Text(dx, ID_MODEL_TEXT, modelText);
    DDX_Text(dx, ID_VERSION_LINE, versionLine);
}

}  // namespace hr5::ui
