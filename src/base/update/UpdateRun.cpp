#include "update/UpdateRun.h"

#include "archive/UnpackTransaction.h"
#include "core/Errors.h"
#include "core/OperatorWindow.h"

using namespace Qt::StringLiterals;

namespace {

const QString VersionTable = u"TB_CONFIGURACAO_MICRO"_s;

// Bar positions at the steps of the run; while the application package is written the bar
// moves on between BeforeUnpack and AfterApplication.
constexpr int Started = 10;
constexpr int ApplicationNamed = 20;
constexpr int BeforeUnpack = 30;
constexpr int AfterApplication = 40;
constexpr int VersionRecorded = 42;
constexpr int Finished = 100;

} // namespace

UpdateRun::UpdateRun(OperatorWindow &window)
    : m_window(window), m_connection(window), ZipMaster1(window), ZipMaster2(window)
{
    for (ZipExtractor *zip : {&ZipMaster1, &ZipMaster2}) {
        zip->setExtrOptions(ExtrOption::ExtrOverWrite | ExtrOption::ExtrUpdate);
        zip->setUnattended(false);
    }
}

int UpdateRun::positionWhileWriting(qint64 bytesDone, qint64 bytesTotal)
{
    return BeforeUnpack + int((AfterApplication - BeforeUnpack - 1) * bytesDone / bytesTotal);
}

void UpdateRun::runReconnectingOnce(const std::function<void()> &statement)
{
    try {
        statement();
    } catch (const ConnectionLost &) {
        const bool reopened = [this] {
            try {
                m_connection.ZConnection1.connect();
                return true;
            } catch (const DatabaseError &) {
                return false;
            }
        }();
        if (!reopened)
            throw;
        statement();
    }
}

void UpdateRun::runUpdate()
{
    if (!m_connection.ConectaBanco()) {
        m_window.setDefaultCursor();
        return;
    }

    ZQuery1.close();
    ZQuery1.clearSql();
    ZQuery1.addSql(u"select * from "_s + m_connection.PrefixoTabela() + VersionTable +
                   u" where NU_VERSAO_PATCH > '3250'"_s);
    int newerRows = 0;
    runReconnectingOnce([this, &newerRows] {
        ZQuery1.open();
        newerRows = ZQuery1.recordCount();
    });
    if (newerRows > 0) {
        m_window.showMessage(u"LUMEDA encontra-se atualizado!"_s);
        m_window.setDefaultCursor();
        return;
    }

    const QString packages = m_window.executableDirectory();
    m_window.setProgressVisible(true);
    m_window.setProgressPosition(Started);
    ZipMaster1.setZipFileName(packages + u"LUMEDA.zip"_s);
    m_window.setProgressPosition(ApplicationNamed);
    ZipMaster1.setExtrBaseDir(m_connection.DiretorioDestino());
    m_window.setProgressPosition(BeforeUnpack);
    ZipMaster1.setProgressHandler([this](qint64 done, qint64 total) {
        if (total > 0)
            m_window.setProgressPosition(positionWhileWriting(done, total));
    });

    // Both packages and the stamp are one change: their files move into place together, and
    // only a recorded version makes it final. An error that neither the archive components nor
    // the stamp handle ends the unpacking like a package that was not unpacked completely.
    UnpackTransaction transaction(m_window);
    bool unpacked = false;
    try {
        unpacked = extractPackages(packages, transaction);
        if (unpacked)
            recordVersion(transaction);
    } catch (const std::exception &) {
        unpacked = false;
    }
    if (!unpacked) {
        // Before the box, which the operator may answer by looking at the files.
        transaction.rollBack();
        m_window.showMessage(u"Erro ao extrair os arquivos!"_s);
        m_window.setProgressVisible(false);
    }
    m_window.closeWindow();
}

bool UpdateRun::extractPackages(const QString &packages, UnpackTransaction &transaction)
{
    if (!ZipMaster1.prepare(transaction).complete)
        return false;
    m_window.setProgressPosition(AfterApplication);

    ZipMaster2.setZipFileName(packages + u"Image.zip"_s);
    ZipMaster2.setExtrBaseDir(m_connection.DiretorioDestino() + u"imagens\\"_s);
    return ZipMaster2.prepare(transaction).complete && transaction.commit();
}

void UpdateRun::recordVersion(UnpackTransaction &transaction)
{
    ZQuery1.close();
    ZQuery1.clearSql();
    ZQuery1.setSql(u"update "_s + m_connection.PrefixoTabela() + VersionTable +
                   u" set NU_VERSAO_PATCH = '3250', NU_VERSAO = '3.2'"_s);
    try {
        // The values are fixed, so setting them again is safe, and an installation that is
        // unpacked but not stamped is worse than a second try.
        runReconnectingOnce([this] { ZQuery1.execSql(); });
        m_window.setProgressPosition(VersionRecorded);
    } catch (const LumedaError &error) {
        m_window.showMessage(u"Ocorreu um erro atualizar a versao: "_s + error.text());
        // Every file goes back as it was. When the connection was lost after the statement
        // was sent, the server may have stamped all the same: that is right too, as the
        // version check asks only for a patch above 3250, so the next run updates again
        // whichever way the stamp went, and the files stay whole at one release meanwhile.
        if (transaction.rollBack())
            m_window.showMessage(u"A instalacao LUMEDA foi mantida como estava."_s);
        m_window.setProgressVisible(false);
        // Success is reported only once the new version is recorded.
        return;
    }
    transaction.finish();
    m_window.setProgressPosition(Finished);
    m_window.showMessage(u"Atualizacao LUMEDA efetuada com sucesso!!!"_s);
}
