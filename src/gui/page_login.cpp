#include "page_login.h"

#include "accessibility.h"
#include "designpalette.h"
#include "dropshadow.h"
#include "ModLanguage.h"
#include "pictures.h"

#include <QGraphicsDropShadowEffect>
#include <QIcon>
#include <QPixmap>

namespace {

constexpr int success_value = 100; // only exactly 100 is a successful update
constexpr QSize picture_size(124, 124);

// The picture at the screen's pixel ratio: QIcon takes ok@2x.png beside
// ok.png where the ratio is above 1 and scales it smoothly to 1.25 or 1.5.
QPixmap result_picture(const QString& path)
{
    return picture_icon(path).pixmap(picture_size);
}

} // namespace

LoginWindow::LoginWindow(int st, QWidget* parent) : QDialog(parent)
{
    accessibility::install();
    setupUi(this);
    use_design_palette(this);
    pushButton_exit->setIcon(picture_icon(QStringLiteral(":/bg/exit.png")));

    // The texts follow the language current now, when the update has ended.
    if (st == success_value) {
        label_picture->setPixmap(result_picture(QStringLiteral(":/bg/ok.png")));
        label_state->setText(infoCompleted[LANGUAGE]);
        pushButton_ok->setText(infoOk[LANGUAGE]);
    } else {
        label_picture->setPixmap(result_picture(QStringLiteral(":/bg/err.png")));
        label_state->setText(infoFailed[LANGUAGE]);
        pushButton_ok->setText(infoRetry[LANGUAGE]);
        // "Retry" starts nothing: the button only closes the dialog.
        pushButton_ok->setAccessibleDescription(infoRetryHelp[LANGUAGE]);
    }
    // Assistive technology announces a dialog by its name as it opens: the
    // outcome as the state text shows it. The picture says the same and the
    // header band shows nothing to read.
    setAccessibleName(label_state->text());
    pushButton_exit->setAccessibleName(infoClose[LANGUAGE]);
    for (QWidget* shows_nothing : {label_background, label_title, label_title_copy, label_picture})
        accessibility::silence(shows_nothing);

    add_shadow(label_background);
    add_shadow(pushButton_ok);

    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    // Closing a shown dialog rejects it.
    connect(pushButton_exit, &QPushButton::clicked, this, &QDialog::close);
}

void LoginWindow::add_shadow(QWidget* target)
{
    target->setGraphicsEffect(make_drop_shadow(this));
}

void LoginWindow::on_pushButton_ok_clicked()
{
    accept();
}
