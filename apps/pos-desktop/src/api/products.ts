// /api/products: the catalogue, categories, prices and pictures.
import { api, protectedImage } from './client';
import type { Schema } from './described';

export type Product = Schema<'ProductRead'>;
export type Category = Schema<'CategoryRead'>;
export interface ProductCreate {
  sku: string; name: string; barcode: string | null; description: string | null;
  category_id: number | null; unit: string; is_bulk: boolean; controls_expiration: boolean;
}
export type ProductUpdate = Partial<Omit<Product, 'id' | 'category_name' | 'current_price' | 'image_path' | 'created_at' | 'updated_at'>>;

export const listProducts = (include_inactive = false) =>
  api<Product[]>('GET', '/api/products', { query: { include_inactive } });
export const getProduct = (id: number) => api<Product>('GET', `/api/products/${id}`);
export const createProductWithPrice = (body: ProductCreate & { store_id: number; price: string; currency: string }) =>
  api<Product>('POST', '/api/products/with-price', { body });
export const updateProduct = (id: number, body: ProductUpdate) => api<Product>('PATCH', `/api/products/${id}`, { body });
export const setPrice = (body: { product_id: number; store_id: number | null; zone_id: null; price: string; currency: string }) =>
  api<{ id: number; product_id: number; price: string }>('POST', '/api/products/prices', { body });
export const listCategories = () => api<Category[]>('GET', '/api/products/categories');
export const createCategory = (name: string, description: string | null = null) =>
  api<Category>('POST', '/api/products/categories', { body: { name, description } });
export const deleteCategory = (id: number) => api<void>('DELETE', `/api/products/categories/${id}`);
export function uploadProductImage(id: number, file: File): Promise<Product> {
  const form = new FormData();
  form.append('file', file);
  return api<Product>('POST', `/api/products/${id}/image`, { form, timeoutMs: 60000 });
}
export const productImage = (id: number) => protectedImage(`/api/products/${id}/image`);
