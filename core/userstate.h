// Presence, chat-stream state and the user information peers exchange.
#pragma once

#include <QString>

enum ONLINESTATE {
    ONLINESTATE_ONLINE = 0,
    ONLINESTATE_OFFLINE = 1,
    ONLINESTATE_INVISIBLE = 2,
    ONLINESTATE_WANTTOCHAT = 3,
    ONLINESTATE_AWAY = 4,
    ONLINESTATE_DONT_DISTURB = 5,
    ONLINESTATE_TRYTOCONNECT = 6 // own state only, while the SAM session comes up
};

enum CONNECTIONSTATUS {
    CONNECTION_OFFLINE = 0,
    CONNECTION_ONLINE = 1,
    CONNECTION_TRYTOCONNECT = 2,
    CONNECTION_ERROR = 3
};

enum USERINFO { USERINFO_NICKNAME = 0, USERINFO_GENDER = 1, USERINFO_AGE = 2, USERINFO_INTERESTS = 3 };

struct RecivedInfos
{
    QString Nickname;
    QString Gender;
    qint32 Age = 0;
    QString Interests;
};
