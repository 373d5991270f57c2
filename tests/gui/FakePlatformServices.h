// Platform services for window tests: dialogs and message boxes answer from queues the test
// fills and record what they were shown; nothing modal ever opens, nothing is powered off.
#pragma once

#include <deque>
#include <vector>

#include <QString>
#include <QStringList>
#include <QUrl>

#include "PlatformServices.h"

namespace talvoro::testing {

class FakeFileDialogs final : public FileDialogs {
public:
    // Answers, taken in order; an empty queue answers "cancelled".
    std::deque<QString> openFileAnswers;
    std::deque<QStringList> openFilesAnswers;
    std::deque<QString> folderAnswers;
    // The filters of the last file dialog and how many dialogs were shown.
    QStringList lastNameFilters;
    int shownCount = 0;

    QString OpenFile(QWidget*, const QStringList& nameFilters) override {
        ++shownCount;
        lastNameFilters = nameFilters;
        return Take(openFileAnswers);
    }
    QStringList OpenFiles(QWidget*, const QStringList& nameFilters) override {
        ++shownCount;
        lastNameFilters = nameFilters;
        return Take(openFilesAnswers);
    }
    QString ChooseFolder(QWidget*, const QString&, const QString&) override {
        ++shownCount;
        return Take(folderAnswers);
    }

private:
    template <typename T> static T Take(std::deque<T>& answers) {
        if (answers.empty()) {
            return {};
        }
        T answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

class FakeMessageBoxes final : public MessageBoxes {
public:
    struct Shown {
        MessageBoxIcon icon;
        QString caption;
        QString text;
        MessageButtons buttons;
    };
    std::vector<Shown> shown;
    // Answers, taken in order; with an empty queue the first button of the set (Ok or Yes).
    std::deque<MessageAnswer> answers;

    MessageAnswer Show(QWidget*, MessageBoxIcon icon, const QString& caption, const QString& text,
                       MessageButtons buttons) override {
        shown.push_back({icon, caption, text, buttons});
        if (!answers.empty()) {
            const MessageAnswer answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
    }
};

class FakePowerOffAction final : public PowerOffAction {
public:
    int requestCount = 0;
    bool isRefused = false;

    bool PowerOff(QString& error) override {
        ++requestCount;
        if (isRefused) {
            error = QStringLiteral("refused by the test");
            return false;
        }
        return true;
    }
};

class FakeDesktopOpener final : public DesktopOpener {
public:
    std::vector<QUrl> opened;

    bool Open(const QUrl& url) override {
        opened.push_back(url);
        return true;
    }
};

// All four fakes and the bundle that hands them to a window.
struct FakePlatformServices {
    FakeFileDialogs fileDialogs;
    FakeMessageBoxes messageBoxes;
    FakePowerOffAction powerOff;
    FakeDesktopOpener desktopOpener;

    PlatformServices Services() {
        return PlatformServices{fileDialogs, messageBoxes, powerOff, desktopOpener};
    }
};

} // namespace talvoro::testing
