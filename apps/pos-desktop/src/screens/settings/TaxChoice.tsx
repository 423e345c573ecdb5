// How the counter charges IVA, chosen at set-up and in the settings.
import { Field, SelectField } from '../../components/Field';

interface Props {
  charges: boolean; percent: string; error?: string | undefined;
  onCharges: (charges: boolean) => void; onPercent: (percent: string) => void;
}

export function TaxChoice({ charges, percent, error, onCharges, onPercent }: Props) {
  return (
    <div class="stack">
      <SelectField label="Cómo cobra el IVA" name="charges_tax" value={charges ? 'added' : 'none'} onValue={(v) => onCharges(v === 'added')}>
        <option value="none">No cobra IVA</option>
        <option value="added">IVA sobre el precio</option>
      </SelectField>
      <p class="muted" style={{ margin: 0 }}>
        {charges ? 'El IVA se suma al precio de venta y el comprobante muestra la base y el IVA.'
          : 'El precio de venta es lo que paga el cliente (ya incluye los impuestos).'}
      </p>
      {charges && (
        <Field label="Tarifa de IVA (%)" name="rate" inputMode="decimal" value={percent} onValue={onPercent} error={error}
          hint="Por ejemplo 19 o 5." />
      )}
    </div>
  );
}
