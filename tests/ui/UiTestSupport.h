#pragma once
// Shared pieces of the Qt tests: the application object and a scripted answerer for message boxes.
#include <QMessageBox>
#include <QTimer>
#include <map>
#include <vector>

namespace hr5::ui::test {

// Answers every message box that opens while it lives: the button scripted for its text id, else the
// box's default button. Boxes are recognised by their object name "box-<textId>".
class BoxAnswerer {
public:
    BoxAnswerer();
    ~BoxAnswerer();
    void Answer(int textId, QMessageBox::StandardButton button) { script_[textId] = button; }

    std::vector<int> seen;         // text ids in the order the boxes opened
    std::vector<QString> texts;    // their texts
    std::vector<QMessageBox::Icon> icons;

private:
    void Poll();
    QTimer timer_;
    std::map<int, QMessageBox::StandardButton> script_;
};

// Every other page timer period is this fraction of the real one.
inline constexpr double kFastTimers = 0.01;

}  // namespace hr5::ui::test
