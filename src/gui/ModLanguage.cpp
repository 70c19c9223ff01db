/*
 * Defines the language index, which starts at Chinese, and the two-element text tables it selects
 * from. The tables are set up during static initialization, so constructors of static objects in
 * other source files must not rely on them. The header's extern declarations give these const
 * arrays external linkage; a table defined without one could not be reached from other source
 * files.
 */
#include "ModLanguage.h"

// The version shown in the title bar is a build-time input (KEST_VERSION in CMake).

int LANGUAGE = 0;

// The full-width colon and exclamation marks (U+FF1A, U+FF01) are intended,
// also at the end of the English infoCompleted.
const QString infoUpgrade[2] = {QStringLiteral("升级"), QStringLiteral("Upgrade")};
const QString infoUpgrading[2] = {QStringLiteral("升级中"), QStringLiteral("Upgrading")};
// KEST_VERSION must expand to a string literal, since it is joined to the text by literal
// concatenation at compile time.
const QString infoTitle[2] = {QStringLiteral("  Tovra Kest " KEST_VERSION),
                              QStringLiteral("  Tovra Kest " KEST_VERSION)};
const QString infoNote[2] = {QStringLiteral("升级步骤："), QStringLiteral("Upgrade Operation Steps:")};
const QString infoStep1[2] = {QStringLiteral("1. 按住存储键"), QStringLiteral("1. Confirm STORAGE")};
const QString infoStep2[2] = {QStringLiteral("2. 连接TypeC 至 PC"),
                              QStringLiteral("2. Use the cable connect from usb to PC")};
// Names the Upgrade button by its caption, as infoRetryHelp does, so a change to infoUpgrade has
// to be carried into both.
const QString infoStep3[2] = {QStringLiteral("3. 点击升级按钮"), QStringLiteral("3. Click Upgrade below")};
const QString infoNotion[2] = {
    QStringLiteral("升级过程中请勿断电！"),
    QStringLiteral("Do not disconnect usb cable\nor the power during the\nsoftware upgrade! ")};
const QString infoCopyright[2] = {QStringLiteral("Copyright © 2026 Tovra. All rights reserved."),
                                  QStringLiteral("Copyright © 2026 Tovra. All rights reserved.")};
const QString infoFailed[2] = {QStringLiteral("升级失败！"), QStringLiteral("Upgrade Failed!")};
const QString infoCompleted[2] = {QStringLiteral("升级成功！"), QStringLiteral("Upgrade Completed！")};
// The same text twice, so that it can be indexed by LANGUAGE like the others.
const QString infoOk[2] = {QStringLiteral("OK"), QStringLiteral("OK")};
const QString infoRetry[2] = {QStringLiteral("重试"), QStringLiteral("Retry")};

const QString infoExit[2] = {QStringLiteral("退出"), QStringLiteral("Exit")};
const QString infoClose[2] = {QStringLiteral("关闭"), QStringLiteral("Close")};
const QString infoLanguage[2] = {QStringLiteral("语言"), QStringLiteral("Language")};
const QString infoProgress[2] = {QStringLiteral("升级进度"), QStringLiteral("Upgrade progress")};
const QString infoRetryHelp[2] = {QStringLiteral("关闭本窗口，再点击升级重试"),
                                  QStringLiteral("Closes this window; click Upgrade to try again")};
