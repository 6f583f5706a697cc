/*
 * Keeps one main form and its recording dialogs for a window test. create gives the dialogs to the
 * running TApplication when there is one and otherwise keeps them in own_; either way dialogs
 * points at them. stop undoes this, destroying the form before the dialogs are dropped.
 */
#include "window/FormFixture.h"

#include <QtTest>

#include "frame/TApplication.h"
#include "frame/WindowPlacement.h"

TFormMain& FormFixture::create() {
    // The old form is destroyed first, while the dialogs it was built with still exist.
    form.reset();
    auto recording = std::make_unique<RecordingDialogs>();
    dialogs = recording.get();
    if (auto* application = qobject_cast<TApplication*>(QCoreApplication::instance()))
        application->setDialogs(std::move(recording));
    else
        own_ = std::move(recording);
    form = std::make_unique<TFormMain>(*dialogs);
    return *form;
}

bool FormFixture::show(Show how) {
    if (how == Show::AtStoredPlace)
        showMainForm(*form);
    else
        form->show();
    return QTest::qWaitForWindowExposed(form.get());
}

bool FormFixture::start(Show how) {
    create();
    return show(how);
}

void FormFixture::stop() {
    form.reset();
    if (auto* application = qobject_cast<TApplication*>(QCoreApplication::instance()))
        application->setDialogs(nullptr);
    own_.reset();
    dialogs = nullptr;
}

void FormFixture::select(const QString& name) {
    const auto items = form->FileListBox1->findItems(name, Qt::MatchExactly);
    QVERIFY2(items.size() == 1, qPrintable(name));
    form->FileListBox1->setCurrentItem(items.first());
}
