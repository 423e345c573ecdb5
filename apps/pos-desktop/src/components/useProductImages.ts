import { useEffect, useRef, useState } from 'preact/hooks';
import { productImage } from '../api/products';

/** Object URLs of the pictures of the products that have one (pictures need
 *  the token, so a plain <img src> cannot load them), fetched one by one. */
export function useProductImages(products: { id: number; image_path: string | null; updated_at: string }[], limit = 48): Record<number, string> {
  const [images, setImages] = useState<Record<number, string>>({});
  const loaded = useRef(new Set<string>()).current; // product id @ last change
  useEffect(() => {
    let cancelled = false;
    const wanted = products.filter((p) => p.image_path).slice(0, limit);
    void (async () => {
      for (const p of wanted) {
        const key = `${p.id}@${p.updated_at}`;
        if (loaded.has(key)) continue;
        const url = await productImage(p.id);
        if (cancelled) return;
        if (url) {
          loaded.add(key);
          setImages((m) => { if (m[p.id]) URL.revokeObjectURL(m[p.id]!); return { ...m, [p.id]: url }; });
        }
      }
    })();
    return () => { cancelled = true; };
  }, [products]);
  return images;
}
