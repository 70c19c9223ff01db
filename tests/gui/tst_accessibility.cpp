// The window as assistive technology reads it, through QAccessible as a
// screen reader's bridge does: every control named in both languages, the
// pages in reading order without what shows nothing, the gauge a progress
// bar whose value events follow a real update (the box emulator on a
// pseudo-terminal) at a pace speech can keep, and the result dialog named
// by its outcome with the focus on its button.
#include "KestUpdate.h"
#include "ModLanguage.h"
#include "ModProgress.h"
#include "accessibility.h"
#include "boxcmd.h"
#include "builtin.h"
#include "page_login.h"
#include "ptybox.h"
#include "retry.h"
#include "systemserialfacility.h"
#include "testbox.h"
#include "windowtest.h"

#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QTest>

namespace {

// What the update handler saw: assistive technology's side of the events.
struct Seen
{
    QAccessible::Event type;
    QObject* object;
    int value; // ValueChanged only
    qint64 at_ms;
};

QList<Seen> seen;
QElapsedTimer since_start;

void record(QAccessibleEvent* event)
{
    int value = 0;
    if (event->type() == QAccessible::ValueChanged)
        value = static_cast<QAccessibleValueChangeEvent*>(event)->value().toInt();
    seen.append({event->type(), event->object(), value, since_start.elapsed()});
}

QList<Seen> seen_for(QAccessible::Event type, const QObject* object)
{
    QList<Seen> out;
    for (const Seen& s : seen)
        if (s.type == type && s.object == object)
            out.append(s);
    return out;
}

bool is_control(QAccessible::Role role)
{
    return role == QAccessible::Button || role == QAccessible::ComboBox || role == QAccessible::ProgressBar;
}

// One line a node: role, name, description and value where set, and the
// states a screen reader acts on. The tree's lines are what the report shows.
QString describe(QAccessibleInterface* node)
{
    const QAccessible::State st = node->state();
    QString line = QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(node->role()));
    line += QStringLiteral(" \"%1\"").arg(node->text(QAccessible::Name));
    if (!node->text(QAccessible::Description).isEmpty())
        line += QStringLiteral(" description \"%1\"").arg(node->text(QAccessible::Description));
    if (QAccessibleValueInterface* v = node->valueInterface())
        line += QStringLiteral(" value %1 (%2..%3)")
                    .arg(v->currentValue().toInt())
                    .arg(v->minimumValue().toInt())
                    .arg(v->maximumValue().toInt());
    if (st.focused)
        line += QStringLiteral(" focused");
    if (st.invisible)
        line += QStringLiteral(" invisible");
    return line.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
}

// The nodes a reader walks, depth first: with `shown_only`, what is on screen.
void walk(QAccessibleInterface* node, bool shown_only, int depth, QList<QAccessibleInterface*>* out,
          QStringList* lines)
{
    if (shown_only && node->state().invisible)
        return;
    out->append(node);
    lines->append(QString(depth * 2, QLatin1Char(' ')) + describe(node));
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        QVERIFY(child);
        QCOMPARE(node->indexOfChild(child), i); // the walk back up meets the same child
        QCOMPARE(child->parent()->object(), node->object());
        walk(child, shown_only, depth + 1, out, lines);
    }
}

QList<QAccessibleInterface*> tree(QWidget* top, bool shown_only, const QString& title)
{
    QList<QAccessibleInterface*> nodes;
    QStringList lines;
    walk(QAccessible::queryAccessibleInterface(top), shown_only, 0, &nodes, &lines);
    qInfo().noquote() << title << "\n" << lines.join(QLatin1Char('\n'));
    return nodes;
}

QStringList names_of(const QList<QAccessibleInterface*>& nodes)
{
    QStringList out;
    for (QAccessibleInterface* n : nodes)
        if (!n->text(QAccessible::Name).isEmpty())
            out << n->text(QAccessible::Name);
    return out;
}

QAccessibleInterface* node_of(const QObject* object)
{
    return QAccessible::queryAccessibleInterface(const_cast<QObject*>(object));
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void window_pages_data();
    void window_pages();
    void language_change_renames();
    void dialog_data();
    void dialog();
    void gauge_follows_an_update();

private:
    std::unique_ptr<MainWindow> window;
    windowtest::DialogWatch dialog_watch;
};

void TestAccessibility::initTestCase()
{
    // Turned on as a screen reader turns on the platform's bridge (which
    // needs a bus); the handler then takes the events the bridge would.
    QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
    QVERIFY(platform);
    platform->setActive(true);
    QVERIFY(QAccessible::isActive());
    QAccessible::installUpdateHandler(record);
    since_start.start();
}

void TestAccessibility::init()
{
    LANGUAGE = 0;
    seen.clear();
    window = std::make_unique<MainWindow>();
}

void TestAccessibility::cleanup()
{
    dialog_watch.stop();
    window.reset();
}

void TestAccessibility::window_pages_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("progress_page");

    QTest::newRow("start page, Chinese") << 0 << false;
    QTest::newRow("start page, English") << 1 << false;
    QTest::newRow("progress page, Chinese") << 0 << true;
    QTest::newRow("progress page, English") << 1 << true;
}

void TestAccessibility::window_pages()
{
    QFETCH(int, language);
    QFETCH(bool, progress_page);

    window->comboBox->setCurrentIndex(language);
    QCOMPARE(LANGUAGE, language);
    if (progress_page) {
        window->st = false;
        window->state_changed();
        window->myProgressBar->parameterUpdate(13);
    }
    QVERIFY(windowtest::show_active(window.get()));

    const QList<QAccessibleInterface*> all = tree(window.get(), false, QStringLiteral("whole tree"));
    const QList<QAccessibleInterface*> shown = tree(window.get(), true, QTest::currentDataTag());

    // Every control on screen has a name, in the language chosen.
    for (QAccessibleInterface* n : shown)
        if (is_control(n->role()))
            QVERIFY2(!n->text(QAccessible::Name).isEmpty(), qPrintable(describe(n)));
    QCOMPARE(node_of(window->pushButton_exit)->text(QAccessible::Name), infoExit[language]);
    QVERIFY(!node_of(window->comboBox)->text(QAccessible::Name).isEmpty());

    // Read top to bottom as the eye does: the title first, the gauge before
    // the warning; nothing that shows nothing, on either page.
    const QString title = infoTitle[language];
    QStringList expected{title, infoExit[language]};
    const QStringList names = names_of(shown);
    if (progress_page) {
        expected << infoUpgrading[language] << infoProgress[language] << infoNotion[language];
    } else {
        expected << infoNote[language] << infoStep1[language] << infoStep2[language] << infoStep3[language]
                 << infoUpgrade[language] << infoCopyright[language];
    }
    // The list is read by its entry (on Linux Qt names it so) and its role.
    QList<QAccessibleInterface*> reading;
    for (QAccessibleInterface* n : shown)
        if (!QList<QAccessible::Role>{QAccessible::Window, QAccessible::ComboBox, QAccessible::List,
                                      QAccessible::ListItem}
                 .contains(n->role()))
            reading << n;
    QCOMPARE(names_of(reading), expected);
    QCOMPARE(node_of(window->comboBox)->text(QAccessible::Description), infoLanguage[language]);
    QVERIFY(names.indexOf(title) < names.indexOf(node_of(window->comboBox)->text(QAccessible::Name)));

    for (QAccessibleInterface* n : all) {
        QVERIFY2(n->text(QAccessible::Name) != window->label_title_copy->text(), qPrintable(describe(n)));
        for (QWidget* silent : std::initializer_list<QWidget*>{window->label_background, window->label_title_copy,
                                                               window->line_1, window->line_2, window->line_3})
            QVERIFY(n->object() != silent);
    }

    if (progress_page) {
        QAccessibleInterface* gauge = node_of(window->myProgressBar);
        QCOMPARE(gauge->role(), QAccessible::ProgressBar);
        QCOMPARE(gauge->valueInterface()->currentValue().toInt(), 13);
        QCOMPARE(gauge->text(QAccessible::Value), QStringLiteral("13%"));
        QCOMPARE(node_of(window->widget)->role(), QAccessible::Pane);
    }
}

void TestAccessibility::language_change_renames()
{
    QVERIFY(windowtest::show_active(window.get()));
    seen.clear();
    window->comboBox->setCurrentIndex(1);
    // The names follow at once, and a reader hears of each change.
    const std::initializer_list<std::pair<QObject*, QString>> renamed = {
        {window->pushButton_exit, infoExit[1]},
        {window->comboBox, infoLanguage[1]},
        {window->myProgressBar, infoProgress[1]},
        {window->widget, infoUpgrading[1]},
    };
    for (const auto& r : renamed) {
        QCOMPARE(static_cast<QWidget*>(r.first)->accessibleName(), r.second);
        QVERIFY2(!seen_for(QAccessible::NameChanged, r.first).isEmpty(), qPrintable(r.second));
    }
    QCOMPARE(node_of(window->pushButton_start)->text(QAccessible::Name), infoUpgrade[1]);
}

void TestAccessibility::dialog_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("final_value");

    QTest::newRow("success, Chinese") << 0 << 100;
    QTest::newRow("success, English") << 1 << 100;
    QTest::newRow("failure, Chinese") << 0 << 0;
    QTest::newRow("failure, English") << 1 << 0;
}

void TestAccessibility::dialog()
{
    QFETCH(int, language);
    QFETCH(int, final_value);
    LANGUAGE = language;
    const bool success = final_value == 100;
    const QString outcome = success ? infoCompleted[language] : infoFailed[language];

    LoginWindow dlg(final_value);
    // Checked while it is open; closed whatever the checks found.
    const auto check = [&](QWidget* shown) {
        QCOMPARE(shown, &dlg);
        const QList<QAccessibleInterface*> nodes = tree(&dlg, true, QTest::currentDataTag());
        QAccessibleInterface* top = nodes.first();
        QCOMPARE(top->role(), QAccessible::Dialog);
        QCOMPARE(top->text(QAccessible::Name), outcome);
        // Read: the exit button, the state text, the button; no picture.
        QCOMPARE(names_of(nodes.mid(1)),
                 (QStringList{infoClose[language], outcome, success ? infoOk[language] : infoRetry[language]}));
        for (QAccessibleInterface* n : nodes)
            QVERIFY(n->role() != QAccessible::Graphic);
        // The focus is on the button, as without assistive technology.
        QCOMPARE(QApplication::focusWidget(), dlg.pushButton_ok);
        QVERIFY(node_of(dlg.pushButton_ok)->state().focused);
        QCOMPARE(node_of(dlg.pushButton_ok)->text(QAccessible::Description),
                 success ? QString() : infoRetryHelp[language]);
    };
    dialog_watch.when_shown([&](QWidget* shown) {
        check(shown);
        dlg.accept();
    });
    dlg.exec();
    QVERIFY2(dialog_watch.acted(), qPrintable(dialog_watch.failure()));
}

void TestAccessibility::gauge_follows_an_update()
{
    boxsim::PtyBox box(testbox::config({}, builtin::prepared().identity));
    QVERIFY2(box.start(), qPrintable(box.error()));
    window->set_facility(std::make_shared<ExtraPortsFacility>(QStringList{box.device()}));
    QVERIFY(windowtest::show_active(window.get()));
    QAccessibleInterface* gauge = node_of(window->myProgressBar);
    QCOMPARE(gauge->role(), QAccessible::ProgressBar);
    QAccessibleValueInterface* value = gauge->valueInterface();
    QVERIFY(value);
    QCOMPARE(value->minimumValue().toInt(), 0);
    QCOMPARE(value->maximumValue().toInt(), 100);

    QSignalSpy percent(window.get(), &MainWindow::percent_signal);
    QString dialog_name;
    bool focused_ok = false;
    dialog_watch.when_shown([&](QWidget* shown) {
        dialog_name = node_of(shown)->text(QAccessible::Name);
        auto* dlg = qobject_cast<LoginWindow*>(shown);
        focused_ok = dlg && node_of(dlg->pushButton_ok)->state().focused;
        QTest::keyClick(shown, Qt::Key_Return);
    });
    seen.clear();
    QTest::mouseClick(window->pushButton_start, Qt::LeftButton);
    // The page change reaches assistive technology: the named progress pane shows.
    QCOMPARE(seen_for(QAccessible::ObjectShow, window->widget).size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(percent.size() > 20 || !window->serial_thread, 30000);
    QCOMPARE(value->currentValue().toInt(), window->myProgressBar->value()); // read live, mid-update
    QTRY_VERIFY_WITH_TIMEOUT(dialog_watch.acted() && !window->serial_thread, 90000);
    QVERIFY2(dialog_watch.failure().isEmpty(), qPrintable(dialog_watch.failure()));
    QVERIFY(!seen_for(QAccessible::ObjectHide, window->widget).isEmpty());

    QList<int> values;
    for (const QList<QVariant>& args : percent)
        values << args.at(0).toInt();
    const int final_value = values.last();
    // The gauge walked a whole update: a box that refused it (one made for
    // another image, or without room for it) shows only the first steps. Only
    // the box's record of a late line excuses an update that failed.
    const QStringList late = retry::late_line(box.frames(), box.device());
    QVERIFY2(final_value == 100 || !late.isEmpty(),
             qPrintable(QStringLiteral("the update ended at %1 with no late line in the box's record").arg(final_value)));
    if (final_value != 100)
        qInfo("the update failed on a late line:\n  %s", qPrintable(late.join(QStringLiteral("\n  "))));
    // The last value is never held back: it goes out within one interval.
    const auto last_sent = [&] {
        const QList<Seen> sent = seen_for(QAccessible::ValueChanged, window->myProgressBar);
        return sent.isEmpty() ? -1 : sent.last().value;
    };
    QTRY_COMPARE_WITH_TIMEOUT(last_sent(), final_value, accessibility::ValueEvents::interval_ms * 4);
    const QList<Seen> events = seen_for(QAccessible::ValueChanged, window->myProgressBar);
    QStringList log;
    for (const Seen& e : events)
        log << QStringLiteral("%1 ms: %2").arg(e.at_ms - events.first().at_ms).arg(e.value);
    qInfo().noquote() << values.size() << "progress events, values" << values << "\nvalue events:" << log.join(", ");

    // Each event carries a value the gauge took, in the update's order, and
    // never two within one interval: speech is not flooded.
    int from = 0;
    for (int i = 0; i < events.size(); ++i) {
        const int at = int(values.indexOf(events[i].value, from));
        QVERIFY2(at >= 0, qPrintable(QString::number(events[i].value)));
        from = at;
        if (i > 0) {
            QVERIFY(events[i].value != events[i - 1].value);
            QVERIFY2(events[i].at_ms - events[i - 1].at_ms >= accessibility::ValueEvents::interval_ms - 1,
                     qPrintable(log.join(", ")));
        }
    }
    if (final_value == 100) // hundreds of values in under a minute: most are coalesced
        QVERIFY2(events.size() < values.size() / 2, qPrintable(log.join(", ")));

    // The outcome is announced as the dialog's name, with the focus on its button.
    QCOMPARE(dialog_name, final_value == 100 ? infoCompleted[0] : infoFailed[0]);
    QVERIFY(focused_ok);
    QCOMPARE(window->focusWidget(), window->pushButton_exit);
}

KEST_WINDOW_TEST_MAIN(TestAccessibility)

#include "tst_accessibility.moc"
