// How the venue's kinds and billings read on the screens.
import type { Billing, TableKind } from '../../api/venue';

export const KIND_LABELS: Record<TableKind, string> = {
  billiards: 'Billar', pool: 'Pool', three_cushion: 'Tres bandas', free: 'Libre', bolirana: 'Bolirana', tejo: 'Tejo',
};

export const BILLING_LABELS: Record<Billing, string> = {
  time: 'por hora', game: 'por partida', consumption: 'solo consumo',
};
