// The application's style, which is the platform's own except in one point:
// a menu item's shortcut is written with the key named where the platform's
// text would end in a bare "+" or "-" after the "+" that joins the keys
// ("Ctrl++" reads as a typo; "Ctrl+Plus" does not). A platform that writes
// its shortcuts with symbols (no joining "+") keeps its own text.
#pragma once

#include <QProxyStyle>
#include <QStyleOptionMenuItem>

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
                QProxyStyle::drawControl(element, &named, painter, widget);
                return;
            }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
        if (type == CT_MenuItem)
            if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
                const QString named = namedText(item->text);
                if (named != item->text)
                    result.rwidth() += item->fontMetrics.horizontalAdvance(named) -
                                       item->fontMetrics.horizontalAdvance(item->text);
            }
        return result;
    }

private:
    // A menu item's text: its label, then a tab and its shortcut.
    static QString namedText(const QString& text) {
        const qsizetype tab = text.indexOf(QLatin1Char('\t'));
        if (tab < 0) return text;
        return text.left(tab + 1) + namedShortcutKeys(text.mid(tab + 1));
    }
};
