#pragma once

#include <QString>

// Every text the user reads in the chosen language. Each table holds two
// elements: 0 is Simplified Chinese, 1 is English; pick one with LANGUAGE.
// GUI thread only: the update worker never touches these.

// Current language index, 0 or 1; written only by MainWindow::language_changed.
extern int LANGUAGE;

extern const QString infoUpgrade[2];   // Upgrade button
extern const QString infoUpgrading[2]; // caption inside the progress gauge
extern const QString infoTitle[2];     // title bar, with the build's version
extern const QString infoNote[2];      // heading of the step list
extern const QString infoStep1[2];
extern const QString infoStep2[2];
extern const QString infoStep3[2];
extern const QString infoNotion[2];    // warning on the progress page
extern const QString infoCopyright[2]; // footer
extern const QString infoFailed[2];    // result dialog after a failed update
extern const QString infoCompleted[2]; // result dialog after a complete update
extern const QString infoOk[2];        // result dialog's button after success
extern const QString infoRetry[2];     // result dialog's button after failure

// What assistive technology reads where the screen shows a picture or nothing.
extern const QString infoExit[2];      // main window's exit button
extern const QString infoClose[2];     // result dialog's exit button
extern const QString infoLanguage[2];  // language list
extern const QString infoProgress[2];  // progress gauge
extern const QString infoRetryHelp[2]; // what the failure dialog's button does
