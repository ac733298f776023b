// Where the program's files live, and every key of application.ini with its one default and conversion.
#pragma once

#include "ownfiles.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class QSettings;
class QTemporaryFile;

namespace AppConfig {

// The directory of application.ini, users.config and the incoming folder: the program's own directory,
// unless a test has pointed it at a folder of its own.
QString programDir();
void setProgramDir(const QString& dir); // an empty text restores the program's directory

QString iniPath(const QString& dir);
QString usersConfigPath(const QString& dir);
QString defaultIncomingFolder(const QString& dir);
// The debug log alone reads its bound from the working directory.
inline const char* const debugIniPath = "./application.ini";

enum class Kind { Text, Integer, Boolean, Font, Color };

struct Key
{
    const char* path; // group, sub-group and name, separated by "/"
    Kind kind;
    // As stored in the file; null where the default is derived from the program directory.
    const char* defaultValue;
};

namespace Keys {
// [General]
inline constexpr Key DebugMaxMessageCount { "General/Debug_Max_Message_count", Kind::Integer, "20" };
inline constexpr Key ReconnectWait { "General/Waittime_between_rechecking_offline_users", Kind::Integer,
    "30000" };
inline constexpr Key CurrentStyle { "General/current_Style", Kind::Text, "" };
inline constexpr Key CurrentStyleSheet { "General/current_Style_sheet", Kind::Text, "Default" };
inline constexpr Key AutoAcceptFileRecive { "General/AutoAcceptFileRecive", Kind::Boolean, "false" };
inline constexpr Key IncomingFileFolder { "General/IncomingFileFolder", Kind::Text, nullptr };
// [Network]
inline constexpr Key SamHost { "Network/SamHost", Kind::Text, "127.0.0.1" };
inline constexpr Key SamPort { "Network/SamPort", Kind::Integer, "7656" };
inline constexpr Key TunnelName { "Network/TunnelName", Kind::Text, "Wispline" };
inline constexpr Key InboundQuantity { "Network/inbound.quantity", Kind::Integer, "1" };
inline constexpr Key InboundBackupQuantity { "Network/inbound.backupQuantity", Kind::Integer, "1" };
inline constexpr Key InboundLength { "Network/inbound.length", Kind::Integer, "1" };
inline constexpr Key OutboundQuantity { "Network/outbound.quantity", Kind::Integer, "1" };
inline constexpr Key OutboundBackupQuantity { "Network/outbound.backupQuantity", Kind::Integer, "1" };
inline constexpr Key OutboundLength { "Network/outbound.length", Kind::Integer, "1" };
inline constexpr Key SessionOptionString { "Network/SessionOptionString", Kind::Text,
    "inbound.nickname=Wispline inbound.quantity=1 inbound.backupQuantity=1 inbound.length=1 "
    "outbound.quantity=1 outbound.backupQuantity=1 outbound.length=1" };
inline constexpr Key SamPrivKey { "Network/SamPrivKey", Kind::Text, "" };
inline constexpr Key ObsoleteDestination { "Network/Destination", Kind::Text, "" };
// [Sound], in the event order every reader and writer uses
inline constexpr Key SoundEnableUserGoOnline { "Sound/Enable/User_go_Online", Kind::Boolean, "true" };
inline constexpr Key SoundEnableUserGoOffline { "Sound/Enable/User_go_Offline", Kind::Boolean, "false" };
inline constexpr Key SoundEnableFileSendFinished { "Sound/Enable/FileSend_Finished", Kind::Boolean, "false" };
inline constexpr Key SoundEnableFileReciveIncoming { "Sound/Enable/FileRecive_Incoming", Kind::Boolean,
    "true" };
inline constexpr Key SoundEnableFileReciveFinished { "Sound/Enable/FileRecive_Finished", Kind::Boolean,
    "false" };
inline constexpr Key SoundEnableNewChatMessage { "Sound/Enable/NewChatMessage", Kind::Boolean, "true" };
inline constexpr Key SoundFileUserGoOnline { "Sound/SoundFilePath/User_go_Online", Kind::Text,
    "./sounds/Startup.wav" };
inline constexpr Key SoundFileUserGoOffline { "Sound/SoundFilePath/User_go_Offline", Kind::Text, "" };
inline constexpr Key SoundFileFileSendFinished { "Sound/SoundFilePath/FileSend_Finished", Kind::Text, "" };
inline constexpr Key SoundFileFileReciveIncoming { "Sound/SoundFilePath/FileRecive_Incoming", Kind::Text,
    "./sounds/File.wav" };
inline constexpr Key SoundFileFileReciveFinished { "Sound/SoundFilePath/FileRecive_Finished", Kind::Text,
    "" };
inline constexpr Key SoundFileNewChatMessage { "Sound/SoundFilePath/NewChatMessage", Kind::Text,
    "./sounds/Notify.wav" };
// [User-Infos]
inline constexpr Key UserNickname { "User-Infos/Nickname", Kind::Text, "" };
inline constexpr Key UserAge { "User-Infos/Age", Kind::Integer, "0" };
inline constexpr Key UserGender { "User-Infos/Gender", Kind::Text, "" };
inline constexpr Key UserInterests { "User-Infos/Interests", Kind::Text, "" };
// [Chat]
inline constexpr Key ChatDefaultFont { "Chat/DefaultFont", Kind::Font, "Comic Sans MS,10" };
inline constexpr Key ChatDefaultColor { "Chat/DefaultColor", Kind::Color, "#000000" };
inline constexpr Key ChatDoOverride { "Chat/DoOverride", Kind::Boolean, "false" };
inline constexpr Key ChatFontForOverwrite { "Chat/FontForOverwrite", Kind::Font, "Comic Sans MS,10" };
inline constexpr Key ChatColorForOverwrite { "Chat/ColorForOverwrite", Kind::Color, "#000000" };

// Every key above, for whatever must treat them all alike.
inline constexpr const Key* all[]
    = { &DebugMaxMessageCount, &ReconnectWait, &CurrentStyle, &CurrentStyleSheet, &AutoAcceptFileRecive,
          &IncomingFileFolder, &SamHost, &SamPort, &TunnelName, &InboundQuantity, &InboundBackupQuantity,
          &InboundLength, &OutboundQuantity, &OutboundBackupQuantity, &OutboundLength, &SessionOptionString,
          &SamPrivKey, &ObsoleteDestination, &SoundEnableUserGoOnline, &SoundEnableUserGoOffline,
          &SoundEnableFileSendFinished, &SoundEnableFileReciveIncoming, &SoundEnableFileReciveFinished,
          &SoundEnableNewChatMessage, &SoundFileUserGoOnline, &SoundFileUserGoOffline,
          &SoundFileFileSendFinished, &SoundFileFileReciveIncoming, &SoundFileFileReciveFinished,
          &SoundFileNewChatMessage, &UserNickname, &UserAge, &UserGender, &UserInterests, &ChatDefaultFont,
          &ChatDefaultColor, &ChatDoOverride, &ChatFontForOverwrite, &ChatColorForOverwrite };
} // namespace Keys

// The lowest and highest SAM port the settings dialog offers; every reader of the port holds it to them.
inline constexpr int samPortMin = 0;
inline constexpr int samPortMax = 65000;

// One short-lived settings object on one application.ini, as every reader opens it for each reading. Reading
// never changes the file: where it holds values QSettings would deserialize, QSettings reads a private copy
// in their safe form, and the file takes that form only when the program saves something into it. A file
// that is no regular file, is larger than maxIniBytes or cannot be read gives every default.
class Settings
{
public:
    // The file of a program directory.
    explicit Settings(const QString& programDir);
    // A file named by path (the debug log's "./application.ini"); derived defaults then use programDir().
    static Settings atPath(const QString& iniFile);
    // Saves what was set or removed, merged into the file as it is by then.
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;
    Settings(Settings&&) = delete;

    QString text(const Key& key) const;
    int integer(const Key& key) const;
    bool boolean(const Key& key) const;
    QFont font(const Key& key) const;
    QColor color(const Key& key) const;
    // [Network] SamPort as the core dials it and the settings dialog shows it.
    int samPort() const;

    bool contains(const Key& key) const;
    void setValue(const Key& key, const QString& value);
    void remove(const Key& key);

    // Typed writers: each value in the form its reader above takes back (decimal, true/false,
    // QFont::toString, #rrggbb).
    void setInteger(const Key& key, int value);
    void setBoolean(const Key& key, bool value);
    void setFont(const Key& key, const QFont& value);
    void setColor(const Key& key, const QColor& value);

    QString defaultText(const Key& key) const;
    // Why a file that exists gave the defaults; empty when it was read, or when there is none.
    QString problem() const { return unusable; }

private:
    Settings(const QString& iniFile, const QString& programDir);
    QVariant stored(const Key& key) const;
    void save() const;

    struct Change
    {
        QString path;
        std::optional<QString> value; // none: removed
    };

    QString file;
    QString dir;
    QString unusable;
    // Declared before `settings`, which reads it.
    std::unique_ptr<QTemporaryFile> safeCopy;
    std::unique_ptr<QSettings> settings; // only read: what is set waits in `changes` until the end
    QList<Change> changes;
};

} // namespace AppConfig
