// Plays the configured WAV file of each event unless muted.
#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <functional>

class CSoundManager : public QObject
{
    Q_OBJECT
public:
    enum Event {
        UserGoOnline,
        UserGoOffline,
        FileSendFinished,
        FileReciveIncoming,
        FileReciveFinished,
        NewChatMessage
    };
    static constexpr int EventCount = 6;

    explicit CSoundManager(const QString& programDir);

    void setMute(bool mute) { isMute = mute; }

    // The audio output; tests put a recorder in place of the sound device. Returns the previous one.
    using Player = std::function<void(const QString& file)>;
    static Player setPlayer(Player player);

public Q_SLOTS:
    void slotUserGoOnline() { play(UserGoOnline); }
    void slotUserGoOffline() { play(UserGoOffline); }
    void slotFileSendFinished() { play(FileSendFinished); }
    void slotFileReciveIncoming() { play(FileReciveIncoming); }
    void slotFileReciveFinished() { play(FileReciveFinished); }
    void slotNewChatMessage() { play(NewChatMessage); }

private:
    void loadSettings(const QString& programDir);
    void play(Event event);
    void playOnDevice(const QString& file);

    bool isMute = false;
    std::array<QString, EventCount> soundFiles;
    std::array<bool, EventCount> soundEnabled {};
};
