// The about dialog.
#include "form_HelpDialog.h"

#include "aboutpage.h"
#include "appconfig.h"

#include <QDesktopServices>
#include <QFile>
#include <QTextStream>
#include <QUrl>

form_HelpDialog::form_HelpDialog(QString version, QString protocolVersion, QWidget* parent)
    : QDialog(parent)
{
    ui.setupUi(this);
    // Escape and reject() would only hide it, and a hidden dialog outlives closeAllWindows.
    setAttribute(Qt::WA_DeleteOnClose);
    // Never navigate: a followed link would replace the page, and a file: link would show local files.
    ui.about->setOpenLinks(false);
    connect(ui.about, &QTextBrowser::anchorClicked, this, &form_HelpDialog::linkClicked);

    QFile page(AppConfig::programDir() + QStringLiteral("/about.html"));
    if (page.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream in(&page);
        in.setEncoding(QStringConverter::Utf8);
        ui.about->setText(AboutPage::filled(in.readAll(), version, protocolVersion));
    }
    ui.label_2->setMinimumWidth(20);
}

void form_HelpDialog::linkClicked(const QUrl& link)
{
    if (AboutPage::opensInBrowser(link))
        QDesktopServices::openUrl(link);
}
