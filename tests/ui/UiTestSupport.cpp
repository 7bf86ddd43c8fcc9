/*
 * BoxAnswerer polls every 5 ms for the active modal QMessageBox and marks it through an "answered"
 * property so each box is handled once. It records the box's id, text and icon, then queues a
 * click on the scripted or default button.
 */
#include "tests/ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QMetaObject>

namespace hr5::ui::test {

BoxAnswerer::BoxAnswerer() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(5);
}

BoxAnswerer::~BoxAnswerer() { timer_.stop(); }

void BoxAnswerer::Poll() {
    auto* box = dynamic_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box->property("answered").toBool()) return;
    box->setProperty("answered", true);
    const QString name = box->objectName();
    // A name without the "box-" prefix records id 0; "box-12" gives 12.
    const int id = name.startsWith(QStringLiteral("box-")) ? name.mid(4).toInt() : 0;
    seen.push_back(id);
    texts.push_back(box->text());
    icons.push_back(box->icon());
    QAbstractButton* button = nullptr;
    if (const auto it = script_.find(id); it != script_.end()) button = box->button(it->second);
    if (!button) button = box->defaultButton();
    // Clicked from the box's own loop, after this tick has returned.
    QMetaObject::invokeMethod(button, [button] { button->click(); }, Qt::QueuedConnection);
}

}  // namespace hr5::ui::test
