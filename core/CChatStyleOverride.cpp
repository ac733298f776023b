// One hidden editor per process re-formats every incoming message.
#include "CChatStyleOverride.h"

#include "CRestrictedTextDocument.h"
#include "appconfig.h"
#include "chathtml.h"

#include <QTextCursor>
// The one widget below the window layer: a hidden editor is Qt's only engine for merging a char format into a
// whole document; it is never shown.
#include <QTextEdit>

// Gives chat HTML one font and colour by passing it through a hidden editor. Settings are read
// once, when getInstance() first builds the object, so later changes do not reach it. With the
// override off no editor exists and messages return unchanged.
CChatStyleOverride* CChatStyleOverride::getInstance()
{
    static CChatStyleOverride* instance = new CChatStyleOverride;
    return instance;
}

CChatStyleOverride::CChatStyleOverride()
{
    using namespace AppConfig::Keys;
    const AppConfig::Settings settings(AppConfig::programDir());
    doOverride = settings.boolean(ChatDoOverride);
    if (!doOverride)
        return;
    font = settings.font(ChatFontForOverwrite);
    color = settings.color(ChatColorForOverwrite);
    editor = new QTextEdit;
    editor->setDocument(new CRestrictedTextDocument(editor));
}

QString CChatStyleOverride::overrideMessage(QString& message)
{
    if (!doOverride)
        return message;
    editor->clear();
    QTextCursor cursor = editor->textCursor();
    // The peer's markup goes in as formatted text: Qt's HTML import would lay out whatever it nests.
    ChatHtml::insert(cursor, ChatHtml::read(message));
    cursor.select(QTextCursor::Document);
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(color);
    cursor.mergeCharFormat(format);
    message = editor->document()->toHtml();
    return message;
}
