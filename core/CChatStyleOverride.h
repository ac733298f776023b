// Restyles incoming chat HTML with the locally chosen font and colour, when the user asked for it.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QTextEdit;

class CChatStyleOverride
{
public:
    static CChatStyleOverride* getInstance();

    QString overrideMessage(QString& message);

    bool isOverriding() const { return doOverride; }

private:
    CChatStyleOverride();
    CChatStyleOverride(const CChatStyleOverride&) = delete;
    CChatStyleOverride& operator=(const CChatStyleOverride&) = delete;

    QFont font;
    QColor color;
    bool doOverride = false;
    QTextEdit* editor = nullptr;
};
