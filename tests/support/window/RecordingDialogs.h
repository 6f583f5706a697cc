// Answers the program's dialogs in the window tests: records the texts of
// notices and errors, and gives the save dialog a prepared answer (none:
// cancelled).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "frame/Dialogs.h"

class RecordingDialogs : public Dialogs {
public:
    QStringList messages;
    QStringList errors;
    std::optional<QString> saveAnswer;
    int saveAsked = 0;

    void ShowMessage(const QString& text) override { messages << text; }
    void ShowError(const QString& text) override { errors << text; }
    QString ExecuteSave(QWidget*, const SavePictureDialog&) override {
        ++saveAsked;
        return saveAnswer.value_or(QString());
    }
};
