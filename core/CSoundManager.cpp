// Event sounds through QSoundEffect, read from [Sound] once when the core is built.
#include "CSoundManager.h"

#include "appconfig.h"

#include <QAudioDevice>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>
#include <utility>

namespace {
constexpr int refusedSoundGraceMs = 1000;

// Plays one sound file per event, if its switch is on and sound is not muted. The constructor
// reads switches and paths into two arrays indexed by Event; each slot then calls play(), which
// checks the file and hands its absolute path to the installed player or, if there is none, to the
// sound device. The player is shared by all instances.
CSoundManager::Player& installedPlayer()
{
    static CSoundManager::Player player;
    return player;
}

using namespace AppConfig::Keys;
constexpr const AppConfig::Key* enableKeys[]
    = { &SoundEnableUserGoOnline, &SoundEnableUserGoOffline, &SoundEnableFileSendFinished,
          &SoundEnableFileReciveIncoming, &SoundEnableFileReciveFinished, &SoundEnableNewChatMessage };
constexpr const AppConfig::Key* fileKeys[]
    = { &SoundFileUserGoOnline, &SoundFileUserGoOffline, &SoundFileFileSendFinished,
          &SoundFileFileReciveIncoming, &SoundFileFileReciveFinished, &SoundFileNewChatMessage };
} // namespace

CSoundManager::CSoundManager(const QString& programDir)
{
    loadSettings(programDir);
}

CSoundManager::Player CSoundManager::setPlayer(Player player)
{
    return std::exchange(installedPlayer(), std::move(player));
}

void CSoundManager::loadSettings(const QString& programDir)
{
    const AppConfig::Settings settings(programDir);
    for (int i = 0; i < EventCount; ++i) {
        soundEnabled[i] = settings.boolean(*enableKeys[i]);
        soundFiles[i] = settings.text(*fileKeys[i]);
    }
}

void CSoundManager::play(Event event)
{
    if (isMute || !soundEnabled[event])
        return;
    // A relative path is taken from the working directory; a missing file is simply silent.
    const QFileInfo file(soundFiles[event]);
    if (soundFiles[event].isEmpty() || !file.isFile() || !file.isReadable())
        return;
    // An empty std::function tests false, which selects the real device.
    if (const Player& player = installedPlayer())
        player(file.absoluteFilePath());
    else
        playOnDevice(file.absoluteFilePath());
}

void CSoundManager::playOnDevice(const QString& file)
{
    // Without an output a sound effect never starts, so it would never be freed by its end either.
    if (QMediaDevices::audioOutputs().isEmpty())
        return;
    auto* effect = new QSoundEffect(this);
    connect(effect, &QSoundEffect::playingChanged, effect, [effect] {
        if (!effect->isPlaying())
            effect->deleteLater();
    });
    connect(effect, &QSoundEffect::statusChanged, effect, [effect] {
        if (effect->status() == QSoundEffect::Error) {
            effect->deleteLater();
        } else if (effect->status() == QSoundEffect::Ready) {
            // Loaded but refused by the output: it goes as one that has played.
            QTimer::singleShot(refusedSoundGraceMs, effect, [effect] {
                if (!effect->isPlaying())
                    effect->deleteLater();
            });
        }
    });
    effect->setSource(QUrl::fromLocalFile(file));
    effect->play();
}
