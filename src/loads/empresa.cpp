// Company load: re-reads the back-office company tables and posts their
// current row unchanged; the after-post events queue that row for every PDV.
#include "loads/apoio.h"

namespace sinc {

namespace {

// Posts the current row as it stands. A table without rows is left alone:
// putting an empty data set into edit mode would start a new, empty row.
bool postaLinhaAtual(Diario &diario, db::Query &q, const QString &tabela)
{
    if (q.isEmpty()) {
        diario.evento(QStringLiteral(" - CARGA EMPRESA: A TABELA ") + tabela
                    + QStringLiteral(" NÃO TEM REGISTROS. NADA FOI ENVIADO PARA OS PDVS."));
        return false;
    }
    q.edit();
    q.post();
    return true;
}

} // namespace

namespace cargas {

void enfileiraEmpresa(Ambiente &a, const Carga &)
{
    Fila &fila = a.fila;
    fila.empresa().close();
    fila.empresa().open();
    fila.empresa2().close();
    fila.empresa2().open();
    postaLinhaAtual(a.diario, fila.empresa(), QStringLiteral("EMPRESA"));
    postaLinhaAtual(a.diario, fila.empresa2(), QStringLiteral("EMPRESA_2"));
}

} // namespace cargas

} // namespace sinc
