// Parser of one SAM reply line.
#pragma once

#include "samtypes.h"

#include <QObject>

class CI2PSamMessageAnalyser : public QObject
{
    Q_OBJECT
public:
    explicit CI2PSamMessageAnalyser(QObject* parent = nullptr);

    // One reply line, its "\n" still attached; never fails.
    SAM_MESSAGE Analyse(QString Message);
};
