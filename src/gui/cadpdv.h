// The registry editor: a modal window over the register query (Registro::cadastro()) in
// which the operator adds, changes and removes PDVs.
#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;
class QPushButton;

namespace sinc {

class TFrmPrincipal;
class GradePDV;

class TFrmCadPDV : public QDialog {
    Q_OBJECT
public:
    explicit TFrmCadPDV(TFrmPrincipal &p, QWidget *parent = nullptr);
    ~TFrmCadPDV() override;

    // "&Editar Dados (Clique para editar, cadastrar ou excluir PDVs)" of the
    // main window: both timers off, then a new editor shown modally and
    // destroyed when it closes.
    static void abre(TFrmPrincipal &p, QWidget *parent);

    // Button handlers (errors go to the error box).
    void BtnNovoPDVClick();
    void BtnGravaPDVClick();
    void BtnApagaPDVClick();

    QGroupBox *GroupBox1 = nullptr;
    GradePDV *DBGrid1 = nullptr;
    QLabel *Label2 = nullptr;
    QPushButton *BtnEditar = nullptr;
    QPushButton *BtnNovoPDV = nullptr;
    QPushButton *BtnApagaPDV = nullptr;
    QPushButton *BtnGravaPDV = nullptr;

private:
    TFrmPrincipal &m_p;
};

} // namespace sinc
