// Company load: re-reads the back-office company tables and posts their
// current row unchanged; the after-post events queue that row for every PDV.
#include "app/principal.h"

namespace sinc {

namespace {

// Posts the current row as it stands. A table without rows is left alone:
// putting an empty data set into edit mode would start a new, empty row.
bool postaLinhaAtual(TFrmPrincipal &p, db::Query &q, const QString &tabela)
{
    if (q.isEmpty()) {
        p.logEvento(QStringLiteral(" - CARGA EMPRESA: A TABELA ") + tabela
                    + QStringLiteral(" NÃO TEM REGISTROS. NADA FOI ENVIADO PARA OS PDVS."));
        return false;
    }
    q.edit();
    q.post();
    return true;
}

} // namespace

void TFrmPrincipal::CARGACOMPLETAEMPRESA()
{
    QueryEmpresa.close();
    QueryEmpresa.open();
    QueryEmpresa2.close();
    QueryEmpresa2.open();
    postaLinhaAtual(*this, QueryEmpresa, QStringLiteral("EMPRESA"));
    postaLinhaAtual(*this, QueryEmpresa2, QStringLiteral("EMPRESA_2"));
}

} // namespace sinc
