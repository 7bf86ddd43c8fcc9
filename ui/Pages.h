#pragma once
// The page base and the five page windows. They are views: each builds its template, binds its
// controls and hands clicks and timer ticks to the wizard logic through the frame.
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "ui/DialogControls.h"

namespace hr5::ui {

class CBaseDlg;
class AnimationWidget;

// A page window: a child of the frame built from its template id.
class CDialogBase : public QWidget, public DialogControls {
public:
    CDialogBase(int templateId, CBaseDlg& frame);

    // Builds the window from the template; false when the library lacks it or it is malformed.
    bool Create(const LanguageLibrary& library);
    int TemplateId() const { return templateId_; }

    virtual void OnInitDialog() {}
    virtual void OnShowWindow(bool) {}

protected:
    void OnTimer(int id) override;
    void OnCommand(int id) override;
    CBaseDlg& frame_;

private:
    int templateId_;
};

class CPreSetupDlg : public CDialogBase {
public:
    explicit CPreSetupDlg(CBaseDlg& frame);
    void OnInitDialog() override;

    QString v4VersionText;
    QString lcVersionText;

protected:
    void DoDataExchange(DataExchange& dx) override;
};

class CConnectDlg : public CDialogBase {
public:
    explicit CConnectDlg(CBaseDlg& frame);
    void OnInitDialog() override;
    void OnShowWindow(bool show) override;

    int routeChoice = 0;
    AnimationWidget* animation = nullptr;

protected:
    void DoDataExchange(DataExchange& dx) override;
};

class CModeChkDlg : public CDialogBase {
public:
    explicit CModeChkDlg(CBaseDlg& frame);
    void OnInitDialog() override;
    void OnShowWindow(bool show) override;

    AnimationWidget* animation = nullptr;
};

class CVerupDlg : public CDialogBase {
public:
    explicit CVerupDlg(CBaseDlg& frame);

    QString modelText;
    QString noteText;
    QString versionLine;
    QString statusLine;

protected:
    void DoDataExchange(DataExchange& dx) override;
};

class CFinishDlg : public CDialogBase {
public:
    explicit CFinishDlg(CBaseDlg& frame);

    QString modelText;
    QString versionLine;

protected:
    void DoDataExchange(DataExchange& dx) override;
};

}  // namespace hr5::ui
