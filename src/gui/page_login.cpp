#include "page_login.h"

#include "ModLanguage.h"

#include <QGraphicsDropShadowEffect>
#include <QIcon>
#include <QPixmap>

namespace {

constexpr int kSuccessValue = 100; // only exactly 100 is a successful update
constexpr qreal kShadowBlurRadiusPx = 20;

} // namespace

LoginWindow::LoginWindow(int st, QWidget* parent) : QDialog(parent)
{
    setupUi(this);
    pushButton_exit->setIcon(QIcon(QStringLiteral(":/bg/exit.png")));

    // The texts follow the language current now, when the update has ended.
    if (st == kSuccessValue) {
        label_picture->setPixmap(QPixmap(QStringLiteral(":/bg/ok.png")));
        label_state->setText(infoCompleted[LANGUAGE]);
        pushButton_ok->setText(infoOk[LANGUAGE]);
    } else {
        label_picture->setPixmap(QPixmap(QStringLiteral(":/bg/err.png")));
        label_state->setText(infoFailed[LANGUAGE]);
        pushButton_ok->setText(infoRetry[LANGUAGE]);
    }

    add_shadow(label_background);
    add_shadow(pushButton_ok);

    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    // Closing a shown dialog rejects it.
    connect(pushButton_exit, &QPushButton::clicked, this, &QDialog::close);
}

void LoginWindow::add_shadow(QWidget* target)
{
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setOffset(0, 0);
    shadow->setBlurRadius(kShadowBlurRadiusPx);
    shadow->setColor(Qt::gray);
    target->setGraphicsEffect(shadow);
}

void LoginWindow::on_pushButton_ok_clicked()
{
    accept();
}
