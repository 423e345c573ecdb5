import { useState } from 'preact/hooks';
import type { ApiError } from '../../api/client';
import { createCategory, deleteCategory, listCategories, type Category } from '../../api/products';
import { Field } from '../../components/Field';
import { useLoad } from '../../components/useLoad';
import { Notice } from '../../components/Notice';

export function CategoriesTab() {
  const [list, setList] = useState<Category[]>([]);
  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const reload = useLoad(listCategories, setList, { onError: setError });
  const run = (action: () => Promise<unknown>) => async () => {
    setError(null);
    try { await action(); await reload(); } catch (e) { setError((e as ApiError).text); }
  };
  return (
    <div class="stack" style={{ maxWidth: '640px' }}>
      <form class="row" onSubmit={(e) => { e.preventDefault(); if (name.trim()) void run(async () => { await createCategory(name.trim()); setName(''); })(); }}>
        <Field label="Nueva categoría" name="category_name" value={name} onValue={setName} />
        <button type="submit">Crear</button>
      </form>
      <Notice kind="error">{error}</Notice>
      <table class="data">
        <thead><tr><th>Categoría</th><th /></tr></thead>
        <tbody>{list.map((c) => (
          <tr key={c.id}><td>{c.name}</td>
            <td class="right"><button type="button" class="quiet" onClick={() => { if (confirm(`¿Eliminar la categoría ${c.name}? Sus productos quedan sin categoría.`)) void run(() => deleteCategory(c.id))(); }}>Eliminar</button></td></tr>
        ))}</tbody>
      </table>
    </div>
  );
}
