// The update run of one click of "Atualizar".

#include "update/UpdateLogic.h"

#include "core/Errors.h"
#include "core/OperatorWindow.h"

namespace {

const QString VersionTable = QStringLiteral("TB_CONFIGURACAO_MICRO");

// Bar positions at the steps of the run; while the application package is written the bar
// moves on between BeforeUnpack and AfterApplication.
constexpr int Started = 10;
constexpr int ApplicationNamed = 20;
constexpr int BeforeUnpack = 30;
constexpr int AfterApplication = 40;
constexpr int VersionRecorded = 42;
constexpr int Finished = 100;

// Raised inside the unpacking block when an archive was not unpacked completely; the archive
// component has already told the operator why.
class IncompleteUnpack : public LumedaError
{
public:
    IncompleteUnpack() : LumedaError(QStringLiteral("An archive was not unpacked completely")) {}
};

void extractCompletely(ZipExtractor &zip)
{
    if (!zip.Extract().complete)
        throw IncompleteUnpack();
}

} // namespace

void UpdateLogic::runReconnectingOnce(const std::function<void()> &statement)
{
    try {
        statement();
    } catch (const ConnectionLost &) {
        const bool reopened = [this] {
            try {
                ZConnection1.connect();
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

void UpdateLogic::runUpdate()
{
    if (!ConectaBanco()) {
        m_window.setDefaultCursor();
        return;
    }

    ZQuery1.close();
    ZQuery1.clearSql();
    ZQuery1.addSql(QStringLiteral("select * from ") + m_PrefixoTabela + VersionTable +
                   QStringLiteral(" where NU_VERSAO_PATCH > '3250'"));
    int newerRows = 0;
    runReconnectingOnce([this, &newerRows] {
        ZQuery1.open();
        newerRows = ZQuery1.recordCount();
    });
    if (newerRows > 0) {
        m_window.showMessage(QStringLiteral("LUMEDA encontra-se atualizado!"));
        m_window.setDefaultCursor();
        return;
    }

    const QString packages = m_window.executableDirectory();
    m_window.setProgressVisible(true);
    m_window.setProgressPosition(Started);
    ZipMaster1.setZipFileName(packages + QStringLiteral("LUMEDA.zip"));
    m_window.setProgressPosition(ApplicationNamed);
    ZipMaster1.setExtrBaseDir(m_DiretorioDestino);
    m_window.setProgressPosition(BeforeUnpack);
    ZipMaster1.setProgressHandler([this](qint64 done, qint64 total) {
        if (total > 0)
            m_window.setProgressPosition(BeforeUnpack +
                                         int((AfterApplication - BeforeUnpack - 1) * done / total));
    });

    try {
        extractCompletely(ZipMaster1);
        m_window.setProgressPosition(AfterApplication);

        ZipMaster2.setZipFileName(packages + QStringLiteral("Image.zip"));
        ZipMaster2.setExtrBaseDir(m_DiretorioDestino + QStringLiteral("imagens\\"));
        extractCompletely(ZipMaster2);

        ZQuery1.close();
        ZQuery1.clearSql();
        ZQuery1.setSql(QStringLiteral("update ") + m_PrefixoTabela + VersionTable +
                       QStringLiteral(" set NU_VERSAO_PATCH = '3250', NU_VERSAO = '3.2'"));
        bool recorded = false;
        try {
            // The values are fixed, so setting them again is safe, and an installation that
            // is unpacked but not stamped is worse than a second try.
            runReconnectingOnce([this] { ZQuery1.execSql(); });
            m_window.setProgressPosition(VersionRecorded);
            recorded = true;
        } catch (const LumedaError &error) {
            m_window.showMessage(QStringLiteral("Ocorreu um erro atualizar a versao: ") +
                                 error.text());
            m_window.setProgressVisible(false);
        }
        // Success is reported only once the new version is recorded.
        if (recorded) {
            m_window.setProgressPosition(Finished);
            m_window.showMessage(QStringLiteral("Atualizacao LUMEDA efetuada com sucesso!!!"));
        }
    } catch (const std::exception &) {
        m_window.showMessage(QStringLiteral("Erro ao extrair os arquivos!"));
        m_window.setProgressVisible(false);
    }
    m_window.closeWindow();
}
