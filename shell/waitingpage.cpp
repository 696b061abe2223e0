#include "waitingpage.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const int iconSize = 64;
}

WaitingPage::WaitingPage(QWidget* covered)
    : QWidget(covered->parentWidget()), covered(covered), address(new QLabel(this)) {
    setObjectName(QStringLiteral("waitingPage"));
    // Painted with the window's white background, so that nothing of the page beneath shows.
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);

    auto* icon = new QLabel(this);
    icon->setPixmap(QApplication::windowIcon().pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignCenter);

    auto* name = new QLabel(QStringLiteral("Vorlane"), this);
    name->setAlignment(Qt::AlignCenter);
    name->setStyleSheet(QStringLiteral("font-size: 24pt; font-weight: bold;"));

    auto* waiting = new QLabel(QStringLiteral("Waiting for the Vorlane service\u2026"), this);
    waiting->setObjectName(QStringLiteral("waitingText"));
    waiting->setAlignment(Qt::AlignCenter);
    waiting->setStyleSheet(QStringLiteral("font-size: 14pt;"));

    address->setObjectName(QStringLiteral("waitingAddress"));
    address->setAlignment(Qt::AlignCenter);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    address->setStyleSheet(QStringLiteral("color: rgb(90, 90, 90);"));

    auto* retry = new QPushButton(QStringLiteral("Retry now"), this);
    retry->setObjectName(QStringLiteral("retryNowButton"));
    connect(retry, &QPushButton::clicked, this, &WaitingPage::retryRequested);

    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(icon);
    layout->addWidget(name);
    layout->addSpacing(16);
    layout->addWidget(waiting);
    layout->addWidget(address);
    layout->addSpacing(16);
    layout->addWidget(retry, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    covered->installEventFilter(this);
    setGeometry(covered->geometry());
    hide();
}

void WaitingPage::showWaitingFor(const QString& waitedFor) {
    address->setText(waitedFor);
    setGeometry(covered->geometry());
    // The web view creates its rendering widget late; stay on top of all that it holds.
    raise();
    show();
}

bool WaitingPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == covered && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        setGeometry(covered->geometry());
    return QWidget::eventFilter(watched, event);
}
