#pragma once

#include "ui_uiLogin.h"

#include <QDialog>

class QWidget;

// The modal result dialog shown at the end of an update: a check mark for a
// final value of exactly 100, a cross otherwise. Its only effect is to close.
class LoginWindow : public QDialog, public Ui_Login
{
    Q_OBJECT

public:
    explicit LoginWindow(int st, QWidget* parent = nullptr);

    // Puts the shared grey drop shadow on target; the effect is owned by this dialog.
    void add_shadow(QWidget* target);

public slots:
    void on_pushButton_ok_clicked();
};
