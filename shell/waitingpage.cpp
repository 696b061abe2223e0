/*
 * Builds a page that lies over a covered widget as its sibling and keeps the same geometry. The
 * constructor stacks the window icon, a title, the caller's text, an address label and a retry
 * button between two stretches, then starts hidden. showFor fills in the address and raises the
 * page. An event filter on the covered widget copies its geometry after every resize or move, and
 * a click on the button re-emits as retryRequested.
 */
#include "waitingpage.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Side in pixels of the window-icon pixmap drawn above the title.
const int iconSize = 64;
}

WaitingPage::WaitingPage(QWidget* covered, const QString& text, const QString& name)
    : QWidget(covered->parentWidget()), covered(covered), address(new QLabel(this)) {
    setObjectName(name);
    // Painted with the window's white background, so that nothing of the page beneath shows.
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);

    auto* icon = new QLabel(this);
    // The icon is read once, here, so it must already be set on the application before any page is
    // built.
    icon->setPixmap(QApplication::windowIcon().pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignCenter);

    auto* title = new QLabel(QStringLiteral("Vorlane"), this);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size: 24pt; font-weight: bold;"));

    auto* waiting = new QLabel(text, this);
    waiting->setObjectName(QStringLiteral("waitingText"));
    waiting->setAlignment(Qt::AlignCenter);
    waiting->setStyleSheet(QStringLiteral("font-size: 14pt;"));

    address->setObjectName(QStringLiteral("waitingAddress"));
    address->setAlignment(Qt::AlignCenter);
    // Selectable so that the address can be copied from the page.
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    address->setStyleSheet(QStringLiteral("color: rgb(90, 90, 90);"));

    auto* retry = new QPushButton(QStringLiteral("Retry now"), this);
    retry->setObjectName(QStringLiteral("retryNowButton"));
    // Signal-to-signal connection: a click reaches the page's owner as retryRequested, with no
    // slot in between.
    connect(retry, &QPushButton::clicked, this, &WaitingPage::retryRequested);

    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(icon);
    layout->addWidget(title);
    layout->addSpacing(16);
    layout->addWidget(waiting);
    layout->addWidget(address);
    layout->addSpacing(16);
    layout->addWidget(retry, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    covered->installEventFilter(this);
    setGeometry(covered->geometry());
    // Stays hidden, though already sized and filtering, until showFor is called.
    hide();
}

void WaitingPage::showFor(const QString& serviceAddress) {
    address->setText(serviceAddress);
    setGeometry(covered->geometry());
    // The web view creates its rendering widget late; stay on top of all that it holds.
    raise();
    show();
}

bool WaitingPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == covered && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        setGeometry(covered->geometry());
    // The base result is passed on, so the covered widget still gets every event.
    return QWidget::eventFilter(watched, event);
}
