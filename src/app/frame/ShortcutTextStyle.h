// The application's style, which is the platform's own except in one point:
// a menu item's shortcut is written with the key named where the platform's
// text would end in a bare "+" or "-" after the "+" that joins the keys
// ("Ctrl++" reads as a typo; "Ctrl+Plus" does not). A platform that writes
// its shortcuts with symbols (no joining "+") keeps its own text.
#pragma once

#include <QMenu>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <algorithm>

// `text` (a shortcut in the platform's own words) with a final "+" or "-"
// key named.
inline QString namedShortcutKeys(QString text) {
    if (text.endsWith(QLatin1String("++")))
        text.replace(text.size() - 1, 1, QStringLiteral("Plus"));
    else if (text.endsWith(QLatin1String("+-")))
        text.replace(text.size() - 1, 1, QStringLiteral("Minus"));
    return text;
}

class ShortcutTextStyle : public QProxyStyle {
public:
    explicit ShortcutTextStyle(const QString& key) : QProxyStyle(key) {}

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (element == CE_MenuItem)
            if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
                QStyleOptionMenuItem named = *item;
                named.text = namedText(item->text);
                // The menu keeps room for its widest shortcut in the
                // platform's words; the named keys take that much more.
                named.reservedShortcutWidth += extraShortcutWidth(widget, item->fontMetrics);
                QProxyStyle::drawControl(element, &named, painter, widget);
                return;
            }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
        // Every item grows by the extra room of the shortcut column, so the
        // menu, as wide as its widest item and its shortcut column, keeps
        // room for the labels beside the wider column.
        if (type == CT_MenuItem)
            if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option))
                result.rwidth() += extraShortcutWidth(widget, item->fontMetrics);
        return result;
    }

private:
    // A menu item's text: its label, then a tab and its shortcut.
    static QString namedText(const QString& text) {
        const qsizetype tab = text.indexOf(QLatin1Char('\t'));
        if (tab < 0) return text;
        return text.left(tab + 1) + namedShortcutKeys(text.mid(tab + 1));
    }

    // How much wider the widest shortcut of `widget` (a menu) is with its
    // keys named than in the platform's words.
    static int extraShortcutWidth(const QWidget* widget, const QFontMetrics& metrics) {
        const auto* menu = qobject_cast<const QMenu*>(widget);
        if (!menu) return 0;
        int platform = 0;
        int named = 0;
        for (const QAction* action : menu->actions()) {
            const QString text = action->shortcut().toString(QKeySequence::NativeText);
            if (text.isEmpty()) continue;
            platform = std::max(platform, metrics.horizontalAdvance(text));
            named = std::max(named, metrics.horizontalAdvance(namedShortcutKeys(text)));
        }
        return named - platform;
    }
};
