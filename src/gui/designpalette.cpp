#include "designpalette.h"

#include <QEvent>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <memory>

namespace {

// Fusion's standard palette is Qt's own light default, the palette of a
// desktop that sets none.
QPalette design_palette()
{
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion ? fusion->standardPalette() : QPalette();
}

// Sets the palette back whenever it changes to another.
class PaletteKeeper : public QObject
{
public:
    PaletteKeeper(QWidget* window, const QPalette& palette) : QObject(window), palette(palette)
    {
        window->setPalette(palette);
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* w = static_cast<QWidget*>(watched);
        // Setting it sends the event again, then with the palette kept.
        if (event->type() == QEvent::PaletteChange && w->palette() != palette)
            w->setPalette(palette);
        return false;
    }

private:
    QPalette palette;
};

void restyle(QWidget* w, const QString& sheet, const QPalette& light)
{
    // A sheet is applied over the palette when the widget is polished (made
    // ready to be shown). Before that, setting the palette is enough, and
    // setting the sheet again would only restyle the widget and its children
    // for nothing: for the language list that lays its popup's entries out,
    // fonts and all, each time.
    if (!w->testAttribute(Qt::WA_WState_Polished) && w->styleSheet() == sheet) {
        w->setPalette(light);
        return;
    }
    w->setStyleSheet(QString());
    w->setPalette(light);
    w->setStyleSheet(sheet);
}

} // namespace

void use_design_palette(QWidget* window)
{
    const QPalette light = design_palette();
    window->setPalette(light);
    // A widget with a style sheet of its own takes the application's palette,
    // not its parent's, for what its sheet leaves open, and would follow a
    // desktop palette set later. It gets the light one as its own, with its
    // sheet applied over it again.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        const QString sheet = w->styleSheet();
        if (!sheet.isEmpty())
            restyle(w, sheet, light);
    }
}

void set_sheet_on_design_palette(QWidget* w, const QString& sheet)
{
    restyle(w, sheet, design_palette());
}

void keep_design_palette(QWidget* window)
{
    new PaletteKeeper(window, design_palette());
}
